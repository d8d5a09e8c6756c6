// A fake worker for the run-history screens' tests: routes by method and path, and a stream the test writes to.
import { vi } from "vitest";

export const WORKER_BASE = "http://127.0.0.1:4100";

export type WorkerRoute = (init: RequestInit) => Response | Promise<Response>;

export interface FakeWorker {
  log: string[];
  /** Sends one record on every open notification stream. */
  notify(record: Record<string, unknown>): void;
  streams(): number;
}

export const json = (v: unknown, status = 200) => new Response(JSON.stringify(v), { status });

/** A promise and its resolver, for answers the test releases itself. */
export function deferred<T>() {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

export function installFakeWorker(
  routes: (key: string, init: RequestInit) => Response | Promise<Response> | undefined,
): FakeWorker {
  const log: string[] = [];
  const open = new Set<ReadableStreamDefaultController<Uint8Array>>();
  vi.stubGlobal(
    "fetch",
    vi.fn(async (url: string, init: RequestInit = {}) => {
      const key = `${init.method ?? "GET"} ${url.replace(WORKER_BASE, "")}`;
      log.push(key);
      if (key === "GET /runner/executions/stream") {
        let controller!: ReadableStreamDefaultController<Uint8Array>;
        const body = new ReadableStream<Uint8Array>({ start: (c) => void (controller = c) });
        open.add(controller);
        init.signal?.addEventListener("abort", () => {
          open.delete(controller);
          controller.error(new DOMException("aborted", "AbortError"));
        });
        return new Response(body, { status: 200 });
      }
      const answer = await routes(key, init);
      if (!answer) throw new TypeError("Connection refused");
      return answer;
    }),
  );
  return {
    log,
    notify(record) {
      const bytes = new TextEncoder().encode(`data: ${JSON.stringify(record)}\n\n`);
      for (const c of open) c.enqueue(bytes);
    },
    streams: () => open.size,
  };
}
