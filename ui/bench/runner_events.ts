// Applying 10,000 run events to the runner store and the live canvas, against the store alone.
// Run: cd ui && npx vite-node bench/runner_events.ts
import { createRunnerStore, type FlowJson, type FlowNode } from '../runner/runnerStore';
import { handleRunnerEvent, RunStreams } from '../runner/runEvents';
import { createCanvasPipeline } from '../runner/canvasPipeline';

const EVENTS = 10_000;
const NODES = 200;
const GROUPS = 5;
const ROUNDS = Number(process.env.BENCH_ROUNDS ?? 3);

function benchFlow(): FlowJson {
  const nodes: FlowNode[] = [];
  for (let i = 0; i < NODES; i++) {
    const node: FlowNode = { id: `n${i}`, type: i % 17 === 5 ? 'condition' : 'click', label: `Step ${i}` };
    if (node.type === 'condition') node.params = { if_true: `n${i + 1}`, if_false: `n${i + 2}` };
    const g = Math.floor(i / (NODES / GROUPS / 2));
    if (g % 2 === 1) node.group = `g${g}`;
    nodes.push(node);
  }
  return { id: 'bench-flow', nodes, groups: [] };
}

// A run's worth of events: every node starts, sends a screenshot and finishes, loop iterations included.
function benchEvents(): unknown[] {
  const events: unknown[] = [{ type: 'flow_start', run_id: 'run_bench' }, { type: 'browser_launched' }];
  const shot = '/9j/' + 'A'.repeat(2000);
  let i = 0;
  while (events.length < EVENTS - 2) {
    const id = `n${i % NODES}`;
    const iter = i >= NODES ? Math.floor(i / NODES) : undefined;
    const base = iter === undefined ? { node_id: id } : { node_id: id, iter };
    events.push({ type: 'node_start', ...base });
    events.push({ type: 'screenshot', ...base, data: shot, url: 'https://a.example/' });
    events.push({ type: 'node_done', ...base, output: { value: i }, duration_ms: 3 });
    i += 1;
  }
  events.push({ type: 'flow_output', output: { result: 'ok' } }, { type: 'flow_done', success: true });
  return events.slice(0, EVENTS);
}

function storeOnly(events: unknown[]): number {
  const store = createRunnerStore();
  const streams = new RunStreams();
  store.getState().setFlowJson(benchFlow());
  store.getState().setRunId('run_bench');
  streams.begin();
  const t0 = performance.now();
  for (const ev of events) handleRunnerEvent(store, ev, streams);
  return performance.now() - t0;
}

function storeAndCanvas(events: unknown[], showScreenshots = true): number {
  const store = createRunnerStore();
  store.getState().setShowScreenshots(showScreenshots);
  const streams = new RunStreams();
  const update = createCanvasPipeline({ store, api: { runAll: async () => null, stop: async () => null, signal: async () => null }, streams });
  store.getState().setFlowJson(benchFlow());
  store.getState().setRunId('run_bench');
  streams.begin();
  const frame = () => {
    const s = store.getState();
    return update({
      flowJson: s.flowJson,
      showScreenshots: s.showScreenshots,
      collapsedGroups: s.collapsedGroups,
      screenshots: s.screenshots,
      nstate: s.nstate,
      runTargetId: s.runTargetId,
      runTargetIter: s.runTargetIter,
    });
  };
  frame();
  const t0 = performance.now();
  for (const ev of events) {
    handleRunnerEvent(store, ev, streams);
    frame();
  }
  return performance.now() - t0;
}

const events = benchEvents();
storeOnly(events);
storeAndCanvas(events);
const best = (f: (e: unknown[]) => number) => Math.min(...Array.from({ length: ROUNDS }, () => f(events)));
const store = best(storeOnly);
const both = best((e) => storeAndCanvas(e));
const noShots = best((e) => storeAndCanvas(e, false));
const us = (ms: number) => ((ms * 1000) / EVENTS).toFixed(2);
console.log(`runner events: ${EVENTS} events, flow of ${NODES} nodes in ${GROUPS} groups, best of ${ROUNDS}`);
console.log(`  store alone:       ${store.toFixed(1)} ms  (${us(store)} us/event)`);
console.log(`  store and canvas:  ${both.toFixed(1)} ms  (${us(both)} us/event)`);
console.log(`  ratio canvas/store: ${(both / store).toFixed(2)}`);
// With thumbnails on, each node's first screenshot changes its card height and so the layout.
console.log(`  store and canvas, screenshots off: ${noShots.toFixed(1)} ms  (${us(noShots)} us/event, ratio ${(noShots / store).toFixed(2)})`);
