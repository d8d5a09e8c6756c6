import { afterEach, describe, expect, it, vi } from "vitest";
import { createRunnerStore, type NodeRunState } from "./runnerStore";
import type { RunnerApi } from "./runnerApi";
import { RunStreams } from "./runEvents";
import {
  backToFlowList,
  confirmHumanPause,
  confirmLogin,
  resetRun,
  runAll,
  stopRun,
  type RunControlContext,
} from "./runControls";
import { runToOperations, type QueueEntry } from "./runToNode";

const entry = (id: string): QueueEntry => ({ node: { id }, iter: null });
const ABC = [entry("A"), entry("B"), entry("C")];
// A, then group G with B and C as members: the header counts as an entry.
const GROUPED = [entry("A"), entry("G"), entry("B"), entry("C")];

function fakeApi(fail: Partial<Record<"runAll" | "stop" | "signal", boolean>> = {}) {
  const calls: unknown[][] = [];
  const answer = (name: "runAll" | "stop" | "signal", args: unknown[]) => {
    calls.push([name, ...args]);
    return fail[name] ? Promise.reject("refused") : Promise.resolve(null);
  };
  const api: RunnerApi = {
    runAll: (...args) => answer("runAll", args),
    stop: (...args) => answer("stop", args),
    signal: (...args) => answer("signal", args),
  };
  return { api, calls };
}

function context(fail?: Parameters<typeof fakeApi>[0]) {
  const store = createRunnerStore();
  const { api, calls } = fakeApi(fail);
  const ctx: RunControlContext = { store, api, streams: new RunStreams(), makeRunId: () => "run_9" };
  return { store, calls, ctx };
}

function withDone(store: ReturnType<typeof createRunnerStore>, states: Record<string, NodeRunState>) {
  for (const [id, st] of Object.entries(states)) store.getState().setNodeState(id, null, st);
}

describe("run-to labels", () => {
  it.each([
    [ABC, {}, ["Run this node", "Run 2 nodes to here", "Run 3 nodes to here"]],
    [ABC, { A: "done" }, ["Re-run this node", "Run this node", "Run 2 nodes to here"]],
    [ABC, { A: "done", B: "done" }, ["Re-run this node", "Re-run this node", "Run this node"]],
    [ABC, { A: "done", B: "done", C: "done" }, ["Re-run this node", "Re-run this node", "Re-run this node"]],
    [ABC, { A: "error", B: "done" }, ["Re-run this node", "Re-run this node", "Run this node"]],
    [GROUPED, { A: "done" }, ["Re-run this node", "Run this node", "Run 2 nodes to here", "Run 3 nodes to here"]],
  ] as const)("queue %# with %j", (queue, states, labels) => {
    const { store, ctx } = context();
    withDone(store, states as Record<string, NodeRunState>);
    const ops = runToOperations(queue, ctx);
    expect(queue.map((e) => ops.getRunToText(e.node.id, null))).toEqual(labels);
    expect(ops.getRunToText("A", 0)).toBe("Run");
  });
});

describe("run to node", () => {
  it.each([
    [ABC, {}, "C", "run_from:A:stop:C", ["A", "B", "C"]],
    [ABC, {}, "A", "run_from:A", ["A"]],
    [ABC, { A: "done", B: "done" }, "B", "run_from:B:stop:B", ["B"]],
    [ABC, { A: "done", B: "done" }, "C", "run_from:C:stop:C", ["C"]],
    [ABC, { A: "done" }, "C", "run_from:B:stop:C", ["B", "C"]],
    [GROUPED, { A: "done" }, "C", "run_from:G:stop:C", ["G", "B", "C"]],
  ] as const)("queue %# with %j, run to %s sends %s", async (queue, states, target, signal, idled) => {
    const { store, calls, ctx } = context();
    withDone(store, { A: "error", B: "error", C: "error", G: "error", ...(states as Record<string, NodeRunState>) });
    await runToOperations(queue, ctx).runToNode(target, null, "run_1");
    expect(calls).toEqual([["signal", "run_1", signal]]);
    const s = store.getState();
    expect(
      Object.keys(s.nstate)
        .filter((k) => s.nstate[k] === "idle")
        .sort(),
    ).toEqual([...idled].sort());
    expect(s).toMatchObject({ runTargetId: target, runTargetIter: null, status: "running", running: true });
  });

  it("sets a loop body's card idle under the iteration it is drawn in", async () => {
    const { store, calls, ctx } = context();
    const s0 = store.getState();
    s0.setNodeState("A", null, "done");
    s0.setNodeState("B", 2, "done"); // the loop's last iteration: B is drawn in iteration 2
    s0.setNodeState("C", 2, "done");
    await runToOperations(ABC, ctx).runToNode("B", null, "run_1");
    expect(calls).toEqual([["signal", "run_1", "run_from:B:stop:B"]]);
    const s = store.getState();
    expect(s.nstate).toMatchObject({ A: "done", B_2: "idle", C_2: "done" });
    expect(s.nstate.B).toBeUndefined();
  });

  it("does nothing without a run id or for an entry outside the queue", async () => {
    const { store, calls, ctx } = context();
    const ops = runToOperations(ABC, ctx);
    await ops.runToNode("A", null, null);
    await ops.runToNode("A", 3, "run_1");
    expect(calls).toEqual([]);
    expect(store.getState()).toMatchObject({ runTargetId: null, status: "idle", running: false });
  });

  it("a failed signal ends the run with an error", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const { store, ctx } = context({ signal: true });
    await runToOperations(ABC, ctx).runToNode("B", null, "run_1");
    expect(store.getState()).toMatchObject({ status: "error", running: false });
    expect(error).toHaveBeenCalledWith("run_from:stop failed:", "refused");
  });
});

describe("run controls", () => {
  afterEach(() => vi.restoreAllMocks());

  it("run all resets, starts with the form values, and shows an error when refused", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const { store, calls, ctx } = context({ runAll: true });
    await runAll(ctx);
    expect(calls).toEqual([]);
    store.getState().setFlowJson({ id: "f" });
    store.getState().setNodeState("old", null, "done");
    const pending = runAll(ctx, { inputValues: { q: "x" }, profileId: "p1" });
    expect(store.getState()).toMatchObject({ runId: "run_9", status: "running", running: true, nstate: {} });
    await pending;
    expect(calls).toEqual([["runAll", { id: "f" }, "run_9", { inputValues: { q: "x" }, profileId: "p1" }]]);
    expect(store.getState()).toMatchObject({ status: "error", running: false });
    expect(error).toHaveBeenCalledWith("Run all failed:", "refused");
  });

  it("stop without a run id does nothing; a failed stop still ends the run", async () => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    const { store, calls, ctx } = context({ stop: true });
    await stopRun(ctx);
    expect(calls).toEqual([]);
    store.getState().setRunId("run_1");
    store.getState().setRunning(true);
    store.getState().setStatus("running");
    store.getState().setNodeState("a", null, "done");
    store.getState().setNodeState("b", null, "running");
    store.getState().setNodeState("body", 1, "running");
    store.getState().showLoginModal({ message: "sign in" });
    await stopRun(ctx);
    expect(calls).toEqual([["stop", "run_1"]]);
    // the interrupted nodes end stopped, and the dialog the run waited in closes
    expect(store.getState()).toMatchObject({
      status: "idle",
      running: false,
      runId: "run_1",
      nstate: { a: "done", b: "stopped", body_1: "stopped" },
      loginModal: null,
    });
  });

  it("a stop whose run's closing events arrived before its answer keeps the status they set", async () => {
    const { store, ctx } = context({});
    store.getState().setRunId("run_1");
    store.getState().setRunning(true);
    store.getState().setStatus("running");
    ctx.api.stop = async () => {
      store.getState().setStatus("error");
      store.getState().setRunning(false);
    };
    await stopRun(ctx);
    expect(store.getState()).toMatchObject({ status: "error", running: false });
  });

  it("reset and back send close and clear the run", () => {
    const { store, calls, ctx } = context({ signal: true });
    store.getState().setFlowJson({ id: "f" });
    store.getState().setRunId("run_1");
    resetRun(ctx);
    expect(store.getState()).toMatchObject({ runId: null, flowJson: { id: "f" } });
    store.getState().setRunId("run_2");
    backToFlowList(ctx);
    expect(calls).toEqual([
      ["signal", "run_1", "close"],
      ["signal", "run_2", "close"],
    ]);
    expect(store.getState()).toMatchObject({ runId: null, flowJson: null });
  });

  it("a failed confirmation keeps its dialog open", async () => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    const bad = context({ signal: true });
    bad.store.getState().setRunId("run_1");
    bad.store.getState().showLoginModal({ message: "m" });
    expect(await confirmLogin(bad.ctx)).toBe(false);
    expect(bad.store.getState().loginModal).toEqual({ message: "m" });

    const good = context();
    good.store.getState().setRunId("run_1");
    good.store.getState().showHumanPause("wait");
    expect(await confirmHumanPause(good.ctx)).toBe(true);
    expect(good.calls).toEqual([["signal", "run_1", "confirm_human_pause"]]);
    expect(good.store.getState().humanPauseMessage).toBeNull();
  });
});
