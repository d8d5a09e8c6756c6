// The replay state of a recorded run and the request to run it again.
import { commands } from "../shell/commands";
import { nodeStateKey, type FlowJson, type NodeRunState } from "../runner/runnerStore";
import type { ExecutionDetail, RunnerEventRecord } from "./historyApi";

export interface ReplayNodeDetail {
  output?: Record<string, unknown> | null;
  duration?: number | null;
  error?: string | null;
  errorCode?: string | null;
}

export interface ReplayState {
  nstate: Record<string, NodeRunState>;
  details: Record<string, ReplayNodeDetail>;
  shotNames: Record<string, string>;
}

export interface RerunRequest {
  flowJson: FlowJson;
  vars: Record<string, unknown>;
  profileId: string | null;
}

export type RerunMode = "current" | "original";

/** The last part of a path after "/" or "\". */
export function fileNameOf(path: string): string {
  const cut = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  return path.slice(cut + 1);
}

const iterOf = (v: unknown): number | null => (typeof v === "number" && Number.isFinite(v) ? v : null);

/** Node states, node details and screenshot names, by state key, in event order. */
export function replayStateFromEvents(events: readonly RunnerEventRecord[] | null | undefined): ReplayState {
  const state: ReplayState = { nstate: {}, details: {}, shotNames: {} };
  for (const ev of events ?? []) {
    if (!ev || typeof ev.node_id !== "string" || ev.node_id === "") continue;
    const key = nodeStateKey(ev.node_id, iterOf(ev.iter));
    switch (ev.type) {
      case "node_start":
        state.nstate[key] = "running";
        break;
      case "node_done":
        state.nstate[key] = "done";
        state.details[key] = { ...state.details[key], output: ev.output, duration: ev.duration_ms };
        break;
      case "node_error":
        state.nstate[key] = "error";
        state.details[key] = { ...state.details[key], error: ev.message || ev.error, errorCode: ev.error_code };
        break;
      case "screenshot":
        if (typeof ev.path === "string" && ev.path !== "") state.shotNames[key] = fileNameOf(ev.path);
        break;
      default:
        break;
    }
  }
  return state;
}

export const RERUN_VARS_LOST =
  "Input của lần chạy này không lưu được nguyên vẹn (có file/ảnh hoặc nội dung quá dài). Chạy lại sẽ dùng input đã bị cắt — hãy mở flow và nhập lại input để chạy.";
export const RERUN_NO_CURRENT_FLOW = "Không đọc được flow hiện tại — thử chạy lại bản đã lưu.";
export const RERUN_NO_SNAPSHOT = "Lần chạy này không có bản flow đã lưu.";

/** The flow's current saved JSON, or null without a flow id or when it cannot be read. */
export async function loadSavedFlowForRun(detail: Pick<ExecutionDetail, "flow_id">): Promise<FlowJson | null> {
  if (!detail.flow_id) return null;
  try {
    const flow = await commands.loadFlowFile(detail.flow_id);
    return flow && typeof flow === "object" ? (flow as FlowJson) : null;
  } catch {
    return null;
  }
}

export type RerunOutcome = { ok: true; request: RerunRequest } | { ok: false; error: string };

/** The request that runs the flow again with the run's inputs and profile, or the reason it cannot. */
export async function buildRerunRequest(
  detail: ExecutionDetail,
  mode: RerunMode,
  loadSaved: (d: ExecutionDetail) => Promise<FlowJson | null> = loadSavedFlowForRun,
): Promise<RerunOutcome> {
  if (detail.vars_complete === false) return { ok: false, error: RERUN_VARS_LOST };
  const flowJson = mode === "current" ? await loadSaved(detail) : ((detail.flow_snapshot ?? null) as FlowJson | null);
  if (!flowJson) return { ok: false, error: mode === "current" ? RERUN_NO_CURRENT_FLOW : RERUN_NO_SNAPSHOT };
  const vars = detail.vars_json && typeof detail.vars_json === "object" ? detail.vars_json : {};
  return { ok: true, request: { flowJson, vars, profileId: detail.profile_id ?? null } };
}

/** "current" unless the run has no saved flow to run, then "original". */
export function currentRerunAvailable(detail: Pick<ExecutionDetail, "flow_id" | "flow_exists">): boolean {
  return !!detail.flow_id && detail.flow_exists === true;
}
