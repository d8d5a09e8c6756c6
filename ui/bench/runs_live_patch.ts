// The Runs list after 20 pages (1,000 rows, 20 of them live): a burst of 1,000 run-notification records applied
// through the list's live patch, against applying the same records to a plain Map. Prints the figures beside the target.
// Run: cd ui && npx vite-node bench/runs_live_patch.ts
import type { ExecutionSummary } from "../runs/historyApi";
import { applyStreamRecord, applyStreamRecords, type ListFilters } from "../runs/livePatch";

const ROWS = 1000;
const LIVE = 20;
const BURST = Number(process.env.BENCH_BURST ?? 1000);
const ROUNDS = Number(process.env.BENCH_ROUNDS ?? 7);
const TARGET_MS = 50;
const NO_FILTER: ListFilters = { flowId: null, status: "", source: "" };

function listRows(): ExecutionSummary[] {
  const rows: ExecutionSummary[] = [];
  for (let i = 0; i < ROWS; i++) {
    const live = i < LIVE;
    rows.push({
      run_id: `run_${i}`,
      flow_id: `flow_${i % 12}`,
      flow_name: `Flow ${i % 12}`,
      source: ["canvas", "agent", "api", "rest"][i % 4],
      status: live ? "running" : i % 7 === 0 ? "error" : "done",
      created_at: 1_800_000_000 - i * 60,
      started_at: 1_800_000_000 - i * 60,
      finished_at: live ? null : 1_800_000_030 - i * 60,
      duration_ms: live ? null : 30_000,
      error: null,
      profile_id: null,
    });
  }
  return rows;
}

type StreamRecord = Record<string, unknown> & { type: string };

// New runs, the ends of the live runs and of the new ones, and ends of runs the list does not hold.
function burst(): StreamRecord[] {
  const records: StreamRecord[] = [];
  for (let i = 0; records.length < BURST; i++) {
    const k = i % 4;
    if (k === 0)
      records.push({
        type: "run_created",
        run_id: `new_${i}`,
        flow_id: "flow_1",
        source: "agent",
        created_at: 1_800_000_100 + i,
      });
    else if (k === 1)
      records.push({
        type: "run_finished",
        run_id: i < LIVE * 4 ? `run_${i % LIVE}` : `new_${i - 1}`,
        status: "done",
        duration_ms: 900,
      });
    else if (k === 2) records.push({ type: "run_finished", run_id: `elsewhere_${i}`, status: "error" });
    else records.push({ type: "run_created", run_id: `run_${i % ROWS}`, flow_id: "flow_2" });
  }
  return records;
}

// What the list does with records that arrive together: one pass.
function viaList(rows: ExecutionSummary[], records: StreamRecord[]): number {
  return applyStreamRecords(rows, records, NO_FILTER, 1_800_000_000_000).length;
}

// Records that arrive one by one, each in its own pass.
function viaListOneByOne(rows: ExecutionSummary[], records: StreamRecord[]): number {
  let current = rows;
  for (const r of records) current = applyStreamRecord(current, r, NO_FILTER, 1_800_000_000_000);
  return current.length;
}

function viaMap(rows: ExecutionSummary[], records: StreamRecord[]): number {
  const map = new Map(rows.map((r) => [r.run_id, r]));
  for (const r of records) {
    const id = r.run_id as string;
    const old = map.get(id);
    if (r.type === "run_created") {
      if (!old) map.set(id, { ...(r as unknown as ExecutionSummary), status: "running" });
    } else if (old) {
      map.set(id, {
        ...old,
        status: (r.status as string) ?? old.status,
        duration_ms: (r.duration_ms as number) ?? null,
      });
    }
  }
  return map.size;
}

function median(f: () => number): { ms: number; out: number } {
  const times: number[] = [];
  let out = 0;
  for (let i = 0; i < ROUNDS; i++) {
    const t0 = performance.now();
    out = f();
    times.push(performance.now() - t0);
  }
  times.sort((a, b) => a - b);
  return { ms: times[Math.floor(times.length / 2)], out };
}

const rows = listRows();
const records = burst();
viaList(rows, records);
viaMap(rows, records);
const list = median(() => viaList(rows, records));
const map = median(() => viaMap(rows, records));
const single = median(() => viaListOneByOne(rows, records));
if (list.out !== map.out || single.out !== map.out)
  throw new Error(`row counts differ: list ${list.out}, map ${map.out}`);
console.log(`runs list live patch: ${ROWS} rows (${LIVE} live), burst of ${records.length} records`);
console.log(
  `  list patch ${list.ms.toFixed(2)} ms (target under ${TARGET_MS} ms) ${list.ms < TARGET_MS ? "ok" : "OVER TARGET"}`,
);
console.log(`  one record per pass ${single.ms.toFixed(2)} ms (records that arrive apart)`);
console.log(
  `  plain Map  ${map.ms.toFixed(2)} ms; ratio ${(list.ms / Math.max(map.ms, 0.001)).toFixed(1)}x, ${list.out} rows after`,
);
