// A synchronous flow run on the worker, as the wizard's trial steps ask for it: one POST, no retry, own limit.
import { workerAccess } from "../shell/workerClient";
import { WORKER_ROUTES } from "../shell/workerRoutes";

export const DEMO_FLOW_ID = "test-browser-search";
export const DEMO_QUERY = "zodedaz";
export const DEMO_RUN_LIMIT_MS = 60_000;
export const SAMPLE_RUN_LIMIT_MS = 220_000;

export type SyncRunOutcome = { ok: true; output: Record<string, unknown> } | { ok: false; error: string };

/** Success is a 2xx answer with `ok` true; a failure carries `error`, else "HTTP {status}". */
export async function runFlowSync(flowId: string, body: unknown, limitMs: number): Promise<SyncRunOutcome> {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), limitMs);
  try {
    const access = await workerAccess();
    const response = await fetch(access.baseUrl + WORKER_ROUTES.runFlowSync(flowId), {
      method: "POST",
      headers: { "Content-Type": "application/json", ...access.headers },
      body: JSON.stringify(body),
      signal: controller.signal,
    });
    let answer: { ok?: unknown; output?: unknown; error?: unknown } | null = null;
    try {
      answer = JSON.parse(await response.text());
    } catch {
      if (response.ok) throw new Error("the worker's answer could not be read");
    }
    if (!response.ok || answer?.ok !== true) {
      const error = typeof answer?.error === "string" && answer.error ? answer.error : `HTTP ${response.status}`;
      return { ok: false, error };
    }
    const output = answer.output && typeof answer.output === "object" ? (answer.output as Record<string, unknown>) : {};
    return { ok: true, output };
  } catch (e) {
    if (controller.signal.aborted) return { ok: false, error: `timed out after ${limitMs} ms` };
    return { ok: false, error: e instanceof Error ? e.message : String(e) };
  } finally {
    clearTimeout(timer);
  }
}
