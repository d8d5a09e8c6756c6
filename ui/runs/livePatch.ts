// Live patching of the Runs list from the worker's run-notification records.
import type { ExecutionStreamEvent } from "../shell/workerRoutes";
import type { ExecutionSummary } from "./historyApi";

export interface ListFilters {
  flowId: string | null;
  status: string;
  source: string;
}

const text = (v: unknown): string | null => (typeof v === "string" ? v : null);
const num = (v: unknown): number | null => (typeof v === "number" && Number.isFinite(v) ? v : null);

/** Whether a new run passes the list's filters; a status filter other than running drops every new run. */
function admitsCreated(record: ExecutionStreamEvent, f: ListFilters): boolean {
  if (f.flowId && record.flow_id !== f.flowId) return false;
  if (f.source && record.source !== f.source) return false;
  if (f.status && f.status !== "running") return false;
  return true;
}

/** The rows after one stream record; the same array when the record changes nothing. */
export function applyStreamRecord(
  rows: ExecutionSummary[],
  record: ExecutionStreamEvent,
  filters: ListFilters,
  nowMs: number = Date.now(),
): ExecutionSummary[] {
  const runId = text(record.run_id);
  if (!runId) return rows;
  if (record.type === "run_created") {
    if (!admitsCreated(record, filters)) return rows;
    if (rows.some((r) => r.run_id === runId)) return rows;
    const createdAt = num(record.created_at) ?? nowMs / 1000;
    const row: ExecutionSummary = {
      run_id: runId,
      flow_id: text(record.flow_id),
      flow_name: text(record.flow_name),
      source: text(record.source) ?? "canvas",
      status: text(record.status) ?? "running",
      created_at: createdAt,
      started_at: createdAt,
      finished_at: null,
      duration_ms: null,
      error: null,
      profile_id: text(record.profile_id),
    };
    return [row, ...rows];
  }
  if (record.type === "run_finished") {
    const index = rows.findIndex((r) => r.run_id === runId);
    if (index < 0) return rows;
    const old = rows[index];
    const next = rows.slice();
    next[index] = {
      ...old,
      status: text(record.status) ?? old.status,
      finished_at: num(record.finished_at),
      duration_ms: num(record.duration_ms),
      error: text(record.error),
    };
    return next;
  }
  return rows;
}
