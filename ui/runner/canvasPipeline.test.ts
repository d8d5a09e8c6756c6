import { describe, expect, it, vi } from 'vitest';
import * as dagre from '@dagrejs/dagre';
import { createCanvasPipeline, type CanvasInputs } from './canvasPipeline';
import { createRunnerStore, type NodeRunState } from './runnerStore';
import { RunStreams } from './runEvents';

vi.mock('@dagrejs/dagre', async (original) => {
  const real = await original<typeof import('@dagrejs/dagre')>();
  return { ...real, layout: vi.fn(real.layout) };
});

const FLOW = {
  id: 'pipeline-flow',
  nodes: [
    { id: 'a', type: 'goto' },
    { id: 'if', type: 'condition', params: { if_true: 'b', if_false: 'c' } },
    { id: 'b', group: 'g' },
    { id: 'c', group: 'g' },
  ],
};

describe('live canvas pipeline', () => {
  it('lays the flow out once; state changes only restyle the edges they touch', () => {
    const store = createRunnerStore();
    const update = createCanvasPipeline({ store, api: { runAll: vi.fn(), stop: vi.fn(), signal: vi.fn() }, streams: new RunStreams() });
    const base: CanvasInputs = {
      flowJson: FLOW,
      showScreenshots: true,
      collapsedGroups: new Set(),
      screenshots: {},
      screenshotsVersion: 0,
      nstate: {},
      nstateVersion: 0,
      runTargetId: null,
      runTargetIter: null,
    };
    const layoutCalls = vi.mocked(dagre.layout).mock.calls.length;
    const first = update(base);
    const states: Record<string, NodeRunState> = { a: 'running' };
    const second = update({ ...base, nstate: states, screenshots: { a_0: 'x' } });
    expect(vi.mocked(dagre.layout).mock.calls.length).toBe(layoutCalls + 1);
    expect(second.queue).toBe(first.queue);
    expect(second.nodes).toBe(first.nodes);
    const byId = (edges: typeof first.edges) => new Map(edges.map((e) => [e.id, e]));
    const [e1, e2] = [byId(first.edges), byId(second.edges)];
    expect(e2.get('e_0_a_if')).not.toBe(e1.get('e_0_a_if'));
    expect(e2.get('e_3_g_b')).toBe(e1.get('e_3_g_b'));

    // Finishing a node moves the run-to labels but still does not lay out again.
    const third = update({ ...base, nstate: { a: 'done' } });
    expect(third.nodes).not.toBe(first.nodes);
    expect(third.getRunToText('if', null)).toBe('Run this node');
    expect(vi.mocked(dagre.layout).mock.calls.length).toBe(layoutCalls + 1);

    // A screenshot for a bare node id makes its card taller, but the layered layout already left room for it.
    const shots: Record<string, string> = {};
    const before = update({ ...base, screenshots: shots });
    shots.a = 'x';
    const after = update({ ...base, screenshots: shots, screenshotsVersion: 1 });
    expect(vi.mocked(dagre.layout).mock.calls.length).toBe(layoutCalls + 1);
    const card = (c: typeof first, id: string) => c.nodes.find((n) => n.id === id)!;
    expect(card(after, 'a').initialHeight).toBe(card(before, 'a').initialHeight! + 80);
    expect(card(after, 'if').position).toEqual(card(before, 'if').position);

    // Collapsing a group or switching screenshots off is a new structure.
    update({ ...base, collapsedGroups: new Set(['g']) });
    update({ ...base, showScreenshots: false });
    expect(vi.mocked(dagre.layout).mock.calls.length).toBe(layoutCalls + 3);
  });

  it('leaves every card room for its thumbnail, so cards never overlap once screenshots arrive', () => {
    const store = createRunnerStore();
    const update = createCanvasPipeline({ store, api: { runAll: vi.fn(), stop: vi.fn(), signal: vi.fn() }, streams: new RunStreams() });
    const shots: Record<string, string> = { a: 'x', if: 'y' };
    const canvas = update({
      flowJson: FLOW,
      showScreenshots: true,
      collapsedGroups: new Set(),
      screenshots: shots,
      screenshotsVersion: 1,
      nstate: {},
      nstateVersion: 0,
      runTargetId: null,
      runTargetIter: null,
    });
    const a = canvas.nodes.find((n) => n.id === 'a')!;
    const next = canvas.nodes.find((n) => n.id === 'if')!;
    expect(next.position.y).toBeGreaterThanOrEqual(a.position.y + a.initialHeight!);
  });

  it('a loop body shows the iteration it is drawn in: edges, run-to labels and thumbnail heights', () => {
    const store = createRunnerStore();
    const update = createCanvasPipeline({ store, api: { runAll: vi.fn(), stop: vi.fn(), signal: vi.fn() }, streams: new RunStreams() });
    const base: CanvasInputs = {
      flowJson: FLOW,
      showScreenshots: true,
      collapsedGroups: new Set(),
      screenshots: {},
      screenshotsVersion: 0,
      nstate: { a: 'done', if: 'done', b_2: 'done', c_2: 'running' },
      nstateVersion: 1,
      runTargetId: null,
      runTargetIter: null,
    };
    const bare = update(base);
    expect(bare.edges.find((e) => e.id === 'e_4_b_c')?.animated).toBe(false);
    const drawn = update({ ...base, drawnIter: { b: 2, c: 2 }, drawnIterVersion: 1, screenshots: { b_2: 'x' }, screenshotsVersion: 1 });
    // b done and c running in iteration 2: the edge between them runs
    expect(drawn.edges.find((e) => e.id === 'e_4_b_c')?.animated).toBe(true);
    expect(drawn.getRunToText('b', null)).toBe('Re-run this node');
    const height = (id: string) => drawn.nodes.find((n) => n.id === id)!.initialHeight;
    expect([height('b'), height('c')]).toEqual([144, 64]);
  });
});
