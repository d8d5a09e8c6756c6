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

function createdRow(runId: string, record: ExecutionStreamEvent, nowMs: number): ExecutionSummary {
  const createdAt = num(record.created_at) ?? nowMs / 1000;
  return {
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
}

function finishedRow(old: ExecutionSummary, record: ExecutionStreamEvent): ExecutionSummary {
  return {
    ...old,
    status: text(record.status) ?? old.status,
    finished_at: num(record.finished_at),
    duration_ms: num(record.duration_ms),
    error: text(record.error),
  };
}

function positions(rows: readonly ExecutionSummary[]): Map<string, number> {
  const index = new Map<string, number>();
  rows.forEach((r, i) => {
    if (!index.has(r.run_id)) index.set(r.run_id, i);
  });
  return index;
}

/**
 * The rows after stream records applied in order, in one pass: new runs go first (the latest first), ends update
 * their row; records without `run_id` or of other types change nothing. The same array when nothing changed.
 */
export function applyStreamRecords(
  rows: ExecutionSummary[],
  records: readonly ExecutionStreamEvent[],
  filters: ListFilters,
  nowMs: number = Date.now(),
): ExecutionSummary[] {
  let index: Map<string, number> | null = null;
  const added: ExecutionSummary[] = [];
  const addedAt = new Map<string, number>();
  let updated: ExecutionSummary[] | null = null;
  for (const record of records) {
    const runId = text(record.run_id);
    if (!runId) continue;
    if (record.type === "run_created") {
      if (!admitsCreated(record, filters)) continue;
      index ??= positions(rows);
      if (index.has(runId) || addedAt.has(runId)) continue;
      addedAt.set(runId, added.length);
      added.push(createdRow(runId, record, nowMs));
    } else if (record.type === "run_finished") {
      const a = addedAt.get(runId);
      if (a !== undefined) {
        added[a] = finishedRow(added[a], record);
        continue;
      }
      index ??= positions(rows);
      const i = index.get(runId);
      if (i === undefined) continue;
      updated ??= rows.slice();
      updated[i] = finishedRow(updated[i], record);
    }
  }
  if (added.length === 0) return updated ?? rows;
  return [...added.reverse(), ...(updated ?? rows)];
}

/** The rows after one stream record; the same array when the record changes nothing. */
export function applyStreamRecord(
  rows: ExecutionSummary[],
  record: ExecutionStreamEvent,
  filters: ListFilters,
  nowMs: number = Date.now(),
): ExecutionSummary[] {
  return applyStreamRecords(rows, [record], filters, nowMs);
}
