import { describe, expect, it, vi } from "vitest";
import * as engine from "./layeredEngine";
import { createCanvasPipeline, type CanvasInputs } from "./canvasPipeline";
import { createRunnerStore, type NodeRunState } from "./runnerStore";
import { RunStreams } from "./runEvents";
import type { WorkflowNodeData } from "./canvasElements";
import { canvasInputsOf } from "../test/canvasInputs";
import { clearSavedPositions, savePositions } from "./savedPositions";

vi.mock("./layeredEngine", async (original) => {
  const real = await original<typeof import("./layeredEngine")>();
  return { ...real, layeredPositions: vi.fn(real.layeredPositions) };
});

const FLOW = {
  id: "pipeline-flow",
  nodes: [
    { id: "a", type: "goto" },
    { id: "if", type: "condition", params: { if_true: "b", if_false: "c" } },
    { id: "b", group: "g" },
    { id: "c", group: "g" },
  ],
};

describe("live canvas pipeline", () => {
  it("lays the flow out once; state changes only restyle the edges they touch", () => {
    const store = createRunnerStore();
    const update = createCanvasPipeline({
      store,
      api: { runAll: vi.fn(), stop: vi.fn(), signal: vi.fn() },
      streams: new RunStreams(),
    });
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
    const layoutCalls = vi.mocked(engine.layeredPositions).mock.calls.length;
    const first = update(base);
    const states: Record<string, NodeRunState> = { a: "running" };
    const second = update({ ...base, nstate: states, screenshots: { a_0: "x" } });
    expect(vi.mocked(engine.layeredPositions).mock.calls.length).toBe(layoutCalls + 1);
    expect(second.queue).toBe(first.queue);
    expect(second.nodes).toBe(first.nodes);
    const byId = (edges: typeof first.edges) => new Map(edges.map((e) => [e.id, e]));
    const [e1, e2] = [byId(first.edges), byId(second.edges)];
    expect(e2.get("e_0_a_if")).not.toBe(e1.get("e_0_a_if"));
    expect(e2.get("e_3_g_b")).toBe(e1.get("e_3_g_b"));

    // Finishing a node moves the run-to labels without rebuilding a card; the cards shown hear of it on publish.
    const labels = (first.nodes.find((n) => n.id === "if")!.data as WorkflowNodeData).runToLabels!;
    expect(labels.text("if", null)).toBe("Run 2 nodes to here");
    const heard = vi.fn();
    labels.subscribe(heard);
    const third = update({ ...base, nstate: { a: "done" } });
    expect(third.nodes).toBe(first.nodes);
    expect(third.getRunToText("if", null)).toBe("Run this node");
    expect(labels.text("if", null)).toBe("Run this node");
    expect(heard).not.toHaveBeenCalled();
    update.publishLabels();
    update.publishLabels();
    expect(heard).toHaveBeenCalledTimes(1);
    expect(vi.mocked(engine.layeredPositions).mock.calls.length).toBe(layoutCalls + 1);

    // A screenshot for a bare node id makes its card taller, but the layered layout already left room for it.
    const shots: Record<string, string> = {};
    const before = update({ ...base, screenshots: shots });
    shots.a = "x";
    const after = update({ ...base, screenshots: shots, screenshotsVersion: 1 });
    expect(vi.mocked(engine.layeredPositions).mock.calls.length).toBe(layoutCalls + 1);
    const card = (c: typeof first, id: string) => c.nodes.find((n) => n.id === id)!;
    expect(card(after, "a").initialHeight).toBe(card(before, "a").initialHeight! + 80);
    expect(card(after, "if").position).toEqual(card(before, "if").position);

    // Collapsing a group or switching screenshots off is a new structure.
    update({ ...base, collapsedGroups: new Set(["g"]) });
    update({ ...base, showScreenshots: false });
    expect(vi.mocked(engine.layeredPositions).mock.calls.length).toBe(layoutCalls + 3);
  });

  it("leaves every card room for its thumbnail, so cards never overlap once screenshots arrive", () => {
    const store = createRunnerStore();
    const update = createCanvasPipeline({
      store,
      api: { runAll: vi.fn(), stop: vi.fn(), signal: vi.fn() },
      streams: new RunStreams(),
    });
    const shots: Record<string, string> = { a: "x", if: "y" };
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
    const a = canvas.nodes.find((n) => n.id === "a")!;
    const next = canvas.nodes.find((n) => n.id === "if")!;
    expect(next.position.y).toBeGreaterThanOrEqual(a.position.y + a.initialHeight!);
  });

  it("places the cards as the arrangement saved for the screen's flow id, and by the layout without one", () => {
    savePositions(FLOW.id, { a: { x: 900, y: 700 } });
    try {
      const input = (flowId?: string): CanvasInputs => ({
        flowJson: FLOW,
        flowId,
        showScreenshots: false,
        collapsedGroups: new Set(),
        screenshots: {},
        screenshotsVersion: 0,
        nstate: {},
        nstateVersion: 0,
        runTargetId: null,
        runTargetIter: null,
      });
      const at = (flowId?: string) => {
        const update = createCanvasPipeline({
          store: createRunnerStore(),
          api: { runAll: vi.fn(), stop: vi.fn(), signal: vi.fn() },
          streams: new RunStreams(),
        });
        return update(input(flowId)).nodes.find((n) => n.id === "a")!.position;
      };
      expect(at(FLOW.id)).toEqual({ x: 900, y: 700 });
      // a flow the shell hands over has no screen flow id, though its file carries the same id
      for (const none of [undefined, ""]) expect(at(none)).not.toEqual({ x: 900, y: 700 });
    } finally {
      clearSavedPositions(FLOW.id);
    }
  });

  it("a loop body shows the iteration it is drawn in: edges, run-to labels and thumbnail heights", () => {
    const store = createRunnerStore();
    const update = createCanvasPipeline({
      store,
      api: { runAll: vi.fn(), stop: vi.fn(), signal: vi.fn() },
      streams: new RunStreams(),
    });
    const base: CanvasInputs = {
      flowJson: FLOW,
      showScreenshots: true,
      collapsedGroups: new Set(),
      screenshots: {},
      screenshotsVersion: 0,
      nstate: { a: "done", if: "done", b_2: "done", c_2: "running" },
      nstateVersion: 1,
      runTargetId: null,
      runTargetIter: null,
    };
    const bare = update(base);
    expect(bare.edges.find((e) => e.id === "e_4_b_c")?.animated).toBe(false);
    const drawn = update({
      ...base,
      drawnIter: { b: 2, c: 2 },
      drawnIterVersion: 1,
      screenshots: { b_2: "x" },
      screenshotsVersion: 1,
    });
    // b done and c running in iteration 2: the edge between them runs
    expect(drawn.edges.find((e) => e.id === "e_4_b_c")?.animated).toBe(true);
    expect(drawn.getRunToText("b", null)).toBe("Re-run this node");
    const height = (id: string) => drawn.nodes.find((n) => n.id === id)!.initialHeight;
    expect([height("b"), height("c")]).toEqual([144, 64]);
  });
});

describe("live canvas pipeline over the change log", () => {
  const LOOP_FLOW = {
    id: "log-flow",
    nodes: [
      { id: "a", type: "goto" },
      { id: "loop", type: "loop", params: { group: "body" } },
      { id: "b", group: "body" },
      { id: "c", type: "condition", group: "body", params: { if_true: "d", if_false: "e" } },
      { id: "d" },
      { id: "e", type: "return" },
    ],
  };
  const ctx = (store: ReturnType<typeof createRunnerStore>) => ({
    store,
    api: { runAll: vi.fn(), stop: vi.fn(), signal: vi.fn() },
    streams: new RunStreams(),
  });
  // What the window draws: positions, sizes, looks and the live run-to label of every card.
  const drawn = (canvas: ReturnType<ReturnType<typeof createCanvasPipeline>>) => ({
    nodes: canvas.nodes.map((n) => {
      const {
        onRunTo: _r,
        onToggle: _t,
        runToLabels,
        runToText,
        ...data
      } = n.data as WorkflowNodeData & { onToggle?: unknown };
      const label = runToLabels ? runToLabels.text(n.id, (n.data as WorkflowNodeData).iter) : runToText;
      return { id: n.id, position: n.position, height: n.initialHeight, data, label };
    }),
    edges: canvas.edges,
  });

  it("draws after every change what a pipeline that looks at everything draws", () => {
    const store = createRunnerStore();
    const s = () => store.getState();
    s().setFlowJson(LOOP_FLOW);
    const live = createCanvasPipeline(ctx(store));
    const steps: [string, () => void][] = [
      ["a runs", () => s().setNodeState("a", null, "running")],
      ["a shot", () => s().setScreenshot("a", null, "x")],
      ["a done", () => s().setNodeState("a", null, "done")],
      ["loop runs", () => s().setNodeState("loop", null, "running")],
      ["iteration 0", () => s().showIteration(["b", "c"], 0)],
      ["b runs in 0", () => s().setNodeState("b", 0, "running")],
      ["b shot in 0", () => s().setScreenshot("b", 0, "y")],
      [
        "b and c done in 0, in one batch",
        () =>
          s().batch(() => {
            s().setNodeState("b", 0, "done");
            s().setNodeState("c", 0, "done");
          }),
      ],
      ["iteration 1", () => s().showIteration(["b", "c"], 1)],
      ["b errs in 1", () => s().setNodeState("b", 1, "error")],
      ["run target c", () => s().setRunTarget("c", null)],
      ["d runs", () => s().setNodeState("d", null, "running")],
      ["run target cleared", () => s().setRunTarget(null)],
      ["the last done entry goes idle", () => s().setNodeState("c", 1, "idle")],
      ["a goes idle: no entry is done", () => s().setNodeState("a", null, "idle")],
      ["the run ends", () => s().settleRunning()],
      ["screenshots off", () => s().setShowScreenshots(false)],
      ["screenshots on", () => s().setShowScreenshots(true)],
      ["the group folds", () => s().toggleGroupCollapse("body")],
      ["the group opens", () => s().toggleGroupCollapse("body")],
      ["reset", () => s().reset()],
      ["a runs again", () => s().setNodeState("a", null, "running")],
    ];
    live(canvasInputsOf(store));
    for (const [what, step] of steps) {
      step();
      const got = drawn(live(canvasInputsOf(store)));
      const want = drawn(createCanvasPipeline(ctx(store))(canvasInputsOf(store, false)));
      expect(got, what).toEqual(want);
    }
  });

  it("starts over when it fell behind the log, and keeps unchanged cards and edges", () => {
    const store = createRunnerStore();
    const s = () => store.getState();
    s().setFlowJson(LOOP_FLOW);
    const live = createCanvasPipeline(ctx(store));
    const first = live(canvasInputsOf(store));
    // far more changes than the log keeps, all landing on d
    for (let i = 0; i < 5000; i++) s().setNodeState("d", null, i % 2 === 0 ? "running" : "done");
    const later = live(canvasInputsOf(store));
    expect(s().nodeChanges.start).toBeGreaterThan(0);
    expect(drawn(later)).toEqual(drawn(createCanvasPipeline(ctx(store))(canvasInputsOf(store, false))));
    const edge = (c: typeof first, id: string) => c.edges.find((e) => e.id === id);
    expect(edge(later, "e_0_a_loop")).toBe(edge(first, "e_0_a_loop"));
    expect(later.nodes.find((n) => n.id === "a")).toBe(first.nodes.find((n) => n.id === "a"));
  });
});
