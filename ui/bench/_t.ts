import { createRunnerStore, type FlowJson, type FlowNode } from '../runner/runnerStore';
import { handleRunnerEvent, RunStreams } from '../runner/runEvents';
import { createCanvasPipeline } from '../runner/canvasPipeline';
const NODES=200, GROUPS=5;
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
function benchEvents(count: number) {
  const events: any[] = [{ type: 'flow_start', run_id: 'run_bench' }, { type: 'browser_launched' }];
  const shot = '/9j/' + 'A'.repeat(2000);
  let i = 0;
  while (events.length < count - 2) {
    const id = `n${i % NODES}`;
    const iter = i >= NODES ? Math.floor(i / NODES) : undefined;
    const base = iter === undefined ? { node_id: id } : { node_id: id, iter };
    events.push({ type: 'node_start', ...base });
    events.push({ type: 'screenshot', ...base, data: shot, url: 'https://a.example/' });
    events.push({ type: 'node_done', ...base, output: { value: i }, duration_ms: 3 });
    i += 1;
  }
  return events.slice(0, count);
}
const ev = benchEvents(Number(process.env.N ?? 500));
const tStore: Record<string, number> = {}, tPipe: Record<string, number> = {};
for (let r = 0; r < 40; r++) {
  const store = createRunnerStore(); const streams = new RunStreams();
  const update = createCanvasPipeline({ store, api: { runAll: async () => null, stop: async () => null, signal: async () => null } as any, streams });
  store.getState().setFlowJson(benchFlow()); store.getState().setRunId('run_bench'); streams.begin();
  const frame = () => { const s = store.getState(); return update({ flowJson: s.flowJson, showScreenshots: s.showScreenshots, collapsedGroups: s.collapsedGroups, screenshots: s.screenshots, screenshotsVersion: s.screenshotsVersion, nstate: s.nstate, nstateVersion: s.nstateVersion, drawnIter: s.drawnIter, drawnIterVersion: s.drawnIterVersion, runTargetId: s.runTargetId, runTargetIter: s.runTargetIter, nodeChanges: s.nodeChanges }); };
  frame();
  for (const e of ev) {
    const a = performance.now(); handleRunnerEvent(store, e, streams); const b = performance.now(); frame(); const c = performance.now();
    if (r >= 20) { tStore[e.type] = (tStore[e.type] ?? 0) + b - a; tPipe[e.type] = (tPipe[e.type] ?? 0) + c - b; }
  }
}
const n: Record<string, number> = {}; for (const e of ev) n[e.type] = (n[e.type] ?? 0) + 1;
for (const k of Object.keys(n)) console.log(k, n[k], 'store', (tStore[k] * 1000 / 20 / n[k]).toFixed(2), 'pipe', (tPipe[k] * 1000 / 20 / n[k]).toFixed(2), 'us');
