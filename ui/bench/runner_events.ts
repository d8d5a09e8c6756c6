// Applying run events of a 200-node and a 2,000-node flow to the runner store and the live canvas, against applying
// the same events to plain Maps, at 500, 10,000 and 100,000 events. Prints each figure beside its target.
// Run: cd ui && npx vite-node bench/runner_events.ts
import { createRunnerStore, nodeStateKey, type FlowJson, type FlowNode } from "../runner/runnerStore";
import { handleRunnerEvent, RunStreams } from "../runner/runEvents";
import { createCanvasPipeline } from "../runner/canvasPipeline";
import { canvasInputsOf } from "../test/canvasInputs";

const SIZES = (process.env.BENCH_SIZES ?? "500,10000,100000").split(",").map(Number);
// The 2,000-node flow shows that a large flow renders and what an event costs there, at fewer sizes.
const LARGE_SIZES = (process.env.BENCH_LARGE_SIZES ?? "500,10000").split(",").map(Number);
const sizesFor = (nodes: number) => (nodes > 200 ? LARGE_SIZES : SIZES);
const NODE_COUNTS = (process.env.BENCH_NODES ?? "200,2000").split(",").map(Number);
const GROUPS = 5;
const ROUNDS = Number(process.env.BENCH_ROUNDS ?? 3);
const TARGET_RATE = 20_000;
const FLAT_LIMIT = 1.5; // cost per event at the largest size over the smallest

function benchFlow(NODES: number): FlowJson {
  const nodes: FlowNode[] = [];
  for (let i = 0; i < NODES; i++) {
    const node: FlowNode = { id: `n${i}`, type: i % 17 === 5 ? "condition" : "click", label: `Step ${i}` };
    if (node.type === "condition") node.params = { if_true: `n${i + 1}`, if_false: `n${i + 2}` };
    const g = Math.floor(i / (NODES / GROUPS / 2));
    if (g % 2 === 1) node.group = `g${g}`;
    nodes.push(node);
  }
  return { id: "bench-flow", nodes, groups: [] };
}

type BenchEvent = Record<string, unknown> & { type: string };

// A run's worth of events: every node starts, sends a screenshot and finishes, loop iterations included.
function benchEvents(NODES: number, count: number): BenchEvent[] {
  const events: BenchEvent[] = [{ type: "flow_start", run_id: "run_bench" }, { type: "browser_launched" }];
  const shot = "/9j/" + "A".repeat(2000);
  let i = 0;
  while (events.length < count - 2) {
    const id = `n${i % NODES}`;
    const iter = i >= NODES ? Math.floor(i / NODES) : undefined;
    const base = iter === undefined ? { node_id: id } : { node_id: id, iter };
    events.push({ type: "node_start", ...base });
    events.push({ type: "screenshot", ...base, data: shot, url: "https://a.example/" });
    events.push({ type: "node_done", ...base, output: { value: i }, duration_ms: 3 });
    i += 1;
  }
  events.push({ type: "flow_output", output: { result: "ok" } }, { type: "flow_done", success: true });
  return events.slice(0, count);
}

// Baseline: the same events into plain Maps and a capped log, with no store and no canvas.
function plainMaps(events: BenchEvent[]): number {
  const states = new Map<string, string>();
  const shots = new Map<string, string>();
  const details = new Map<string, unknown>();
  const logs: string[] = [];
  const t0 = performance.now();
  for (const ev of events) {
    const id = typeof ev.node_id === "string" ? ev.node_id : undefined;
    const key = id === undefined ? "" : nodeStateKey(id, typeof ev.iter === "number" ? ev.iter : null);
    logs.push(`[${ev.type}] ${id ?? ""}`);
    if (logs.length > 200) logs.shift();
    if (ev.type === "node_start") states.set(key, "running");
    else if (ev.type === "node_done") {
      states.set(key, "done");
      details.set(key, { output: ev.output, duration: ev.duration_ms });
    } else if (ev.type === "screenshot") shots.set(key, ev.data as string);
  }
  return performance.now() - t0;
}

// The page's path: each event through the reducer into the store, then the canvas computed as a render would.
function storeAndCanvas(NODES: number, events: BenchEvent[]): number {
  const store = createRunnerStore();
  const streams = new RunStreams();
  const update = createCanvasPipeline({
    store,
    api: { runAll: async () => null, stop: async () => null, signal: async () => null },
    streams,
  });
  store.getState().setFlowJson(benchFlow(NODES));
  store.getState().setRunId("run_bench");
  streams.begin();
  const frame = () => update(canvasInputsOf(store));
  frame();
  const t0 = performance.now();
  for (const ev of events) {
    handleRunnerEvent(store, ev, streams);
    frame();
  }
  return performance.now() - t0;
}

// Each round applies as many events at every size (runs of that size back to back, each from a fresh store), and
// the median round counts: the best of many short rounds would pick the luckiest few milliseconds between
// collections, and make the small sizes look cheaper than the same events cost within a long run.
function median(f: (e: BenchEvent[]) => number, events: BenchEvent[], perRound: number): number {
  const runs = Math.ceil(perRound / events.length);
  const rounds = Array.from({ length: ROUNDS }, () => {
    let total = 0;
    for (let k = 0; k < runs; k++) total += f(events);
    return total / runs;
  }).sort((a, b) => a - b);
  return rounds[Math.floor(rounds.length / 2)];
}
const us = (ms: number, n: number) => (ms * 1000) / n;

for (const NODES of NODE_COUNTS) {
  const SIZES = sizesFor(NODES);
  const EVENTS_PER_ROUND = Math.max(...SIZES);
  console.log(
    `runner page: flow of ${NODES} nodes in ${GROUPS} groups, median of ${ROUNDS} rounds of ${EVENTS_PER_ROUND} events at each size`,
  );
  const page = (events: BenchEvent[]) => storeAndCanvas(NODES, events);
  page(benchEvents(NODES, 10_000)); // warm-up: the JIT and the layered layout's cache
  plainMaps(benchEvents(NODES, 10_000));
  const perEvent: number[] = [];
  let lowestRate = Infinity;
  for (const size of SIZES) {
    const events = benchEvents(NODES, size);
    const pageMs = median(page, events, EVENTS_PER_ROUND);
    const maps = median(plainMaps, events, EVENTS_PER_ROUND);
    const rate = size / (pageMs / 1000);
    lowestRate = Math.min(lowestRate, rate);
    perEvent.push(us(pageMs, size));
    console.log(
      `  ${String(size).padStart(7)} events: page ${us(pageMs, size).toFixed(2)} us/event (${rate.toFixed(0)} events/s), ` +
        `plain Maps ${us(maps, size).toFixed(2)} us/event, ${(pageMs / maps).toFixed(1)} x the baseline`,
    );
  }
  const flat = perEvent[perEvent.length - 1] / perEvent[0];
  const verdict =
    NODES > 200 ? "(the target is set for the 200-node flow)" : lowestRate >= TARGET_RATE ? "ok" : "MISSED";
  console.log(
    `runner page rate, ${NODES} nodes: ${lowestRate.toFixed(0)} events/s at its slowest size (target at least ${TARGET_RATE}) ${verdict}`,
  );
  console.log(
    `runner page cost per event, ${NODES} nodes, ${SIZES[SIZES.length - 1]} over ${SIZES[0]} events: ${flat.toFixed(2)} x (target flat, at most ${FLAT_LIMIT}) ${flat <= FLAT_LIMIT ? "ok" : "MISSED"}`,
  );
}
