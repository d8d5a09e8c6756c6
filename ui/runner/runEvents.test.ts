import { afterEach, describe, expect, it, vi } from "vitest";
import { createRunnerStore, shownKey } from "./runnerStore";
import { applyRunnerEvent, handleRunnerEvent, newRunId, runnerLogLine, RunStreams } from "./runEvents";

const LONG = "T".repeat(200);
const OUTPUT = { answer: "x".repeat(300) };

// A run with a browser, a loop iteration, a condition, a login pause, screenshots, a failing node and an output.
const FIXTURE: unknown[] = [
  { type: "flow_start", run_id: "run_1" },
  { type: "browser_launched" },
  { type: "node_start", node_id: "open" },
  { type: "screenshot", node_id: "open", data: "AAA", url: "https://a.example/" },
  { type: "node_done", node_id: "open", output: { title: "A" }, duration_ms: 12 },
  { type: "loop_iter_start", node_id: "each", iter: 0 },
  { type: "node_start", node_id: "search", iter: 0 },
  { type: "screenshot", node_id: "search", iter: 0, data: "BBB" },
  { type: "node_done", node_id: "search", iter: 0 },
  { type: "screenshot" },
  { type: "login_required", platform: "Shop", message: "Sign in please" },
  { type: "human_pause" },
  { type: "node_error", node_id: "click_login", error: LONG, message: "ignored" },
  { type: "node_error", node_id: "other", message: "only a message" },
  { type: "something_new", node_id: "x" },
  { type: "flow_output", output: OUTPUT },
  { type: "flow_done", success: true, message: "not shown" },
  { type: "flow_stream_end" },
  42,
  null,
];

describe("applying runner events", () => {
  afterEach(() => vi.restoreAllMocks());

  it("turns a fixture run into the expected store", () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const store = createRunnerStore(() => 7);
    for (const ev of FIXTURE) applyRunnerEvent(store, ev);
    const s = store.getState();

    expect(s.logs.map((l) => l.message)).toEqual([
      "[flow_start]",
      "[browser_launched]",
      "[browser_launched] Browser started successfully",
      "[node_start] open",
      "[screenshot] open",
      "[node_done] open",
      "[loop_iter_start] each (iteration 1)",
      "[node_start] search (iteration 1)",
      "[screenshot] search (iteration 1)",
      "[node_done] search (iteration 1)",
      "[screenshot]",
      "[login_required]",
      "[human_pause]",
      `[node_error] click_login: ignored: ${"T".repeat(80)}`,
      "[node_error] other: only a message",
      "[something_new] x",
      "[flow_output]",
      `[flow_output] ${JSON.stringify(OUTPUT).slice(0, 200)}`,
      "[flow_done]",
      "[flow_stream_end]",
    ]);
    expect(s.logs[2]).toEqual({ type: "info", message: "[browser_launched] Browser started successfully", time: 7 });
    expect(s.logs[17].type).toBe("output");
    expect(s.logs[3]).toMatchObject({ type: "node_start", nodeId: "open" });
    expect("nodeId" in s.logs[0]).toBe(false);

    expect(s.nstate).toEqual({ open: "done", search_0: "done", click_login: "error", other: "error" });
    expect(s.screenshots).toEqual({ open: "AAA", search_0: "BBB" });
    expect(s.liveScreenshot).toBe("BBB");
    expect(s.liveUrl).toBe("https://a.example/");
    expect(s.nodeDetails).toEqual({
      open: { output: { title: "A" }, duration: 12 },
      click_login: { error: LONG },
      other: { error: "only a message" },
    });
    expect(s).toMatchObject({ selectedNodeId: "search", selectedIter: 0 });
    expect(s.loginModal).toEqual({ platform: "Shop", message: "Sign in please" });
    expect(s.humanPauseMessage).toBe("Paused — waiting for user");
    expect(s.flowOutput).toEqual(OUTPUT);
    expect(s).toMatchObject({ status: "done", running: false });
    expect(warn).toHaveBeenCalledTimes(2);
    expect(warn).toHaveBeenCalledWith("[runner-event] Invalid payload:", 42);
  });

  it.each([
    [{ type: "flow_done" }, "error"],
    [{ type: "flow_done", success: "true" }, "error"],
    [{ type: "flow_done", success: false }, "error"],
    [{ type: "error", error: "Runner error: 500" }, "error"],
    [{ type: "flow_start" }, "running"],
  ])("%j ends with status %s", (ev, status) => {
    const store = createRunnerStore();
    store.getState().setRunning(true);
    store.getState().setNodeState("busy", null, "running");
    applyRunnerEvent(store, ev);
    expect(store.getState().status).toBe(status);
    expect(store.getState().running).toBe(status === "running");
    // a node left running when its run ended is drawn stopped
    expect(store.getState().nstate.busy).toBe(status === "running" ? "running" : "stopped");
  });

  it.each([
    [{ type: "error", error: LONG }, `[error]: ${"T".repeat(80)}`],
    [{ type: "error", error: "x".repeat(80) }, `[error]: ${"x".repeat(80)}`],
    [{ type: "flow_done", message: "m" }, "[flow_done]"],
    [{ type: "node_start", node_id: "a", message: "go" }, "[node_start] a: go"],
    [{ type: "node_error", node_id: "a", error: { code: 7 } }, '[node_error] a: {"code":7}'],
  ])("log line of %j", (ev, line) => {
    expect(runnerLogLine(ev as Record<string, unknown>)).toBe(line);
  });
});

describe("loop iterations", () => {
  const FLOW = {
    nodes: [
      { id: "loop", type: "loop", params: { group: "g", times: 2 } },
      { id: "open", type: "goto", group: "g" },
      { id: "read", type: "extract", group: "g" },
      { id: "after", type: "return" },
    ],
  };
  const shown = (store: ReturnType<typeof createRunnerStore>, id: string) => {
    const s = store.getState();
    return s.nstate[shownKey(s.drawnIter, id, null)] ?? "idle";
  };

  it("the body shows the current iteration while the loop runs, then the last one", () => {
    const store = createRunnerStore();
    store.getState().setFlowJson(FLOW);
    const apply = (ev: Record<string, unknown>) => applyRunnerEvent(store, ev);
    apply({ type: "node_start", node_id: "loop" });
    apply({ type: "loop_iter_start", node_id: "loop", iter: 0 });
    apply({ type: "node_start", node_id: "open", iter: 0 });
    apply({ type: "screenshot", node_id: "open", iter: 0, data: "AAAA" });
    apply({ type: "node_done", node_id: "open", iter: 0 });
    apply({ type: "node_done", node_id: "read", iter: 0 });
    expect([shown(store, "open"), shown(store, "read")]).toEqual(["done", "done"]);
    // a new iteration starts the whole body afresh
    apply({ type: "loop_iter_start", node_id: "loop", iter: 1 });
    expect([shown(store, "open"), shown(store, "read")]).toEqual(["idle", "idle"]);
    apply({ type: "node_start", node_id: "open", iter: 1 });
    expect([shown(store, "open"), shown(store, "read")]).toEqual(["running", "idle"]);
    apply({ type: "node_done", node_id: "open", iter: 1 });
    apply({ type: "node_done", node_id: "read", iter: 1 });
    apply({ type: "node_done", node_id: "loop" });
    const s = store.getState();
    expect(s.drawnIter).toEqual({ open: 1, read: 1 });
    expect([shown(store, "open"), shown(store, "read"), shown(store, "loop")]).toEqual(["done", "done", "done"]);
    // the bare keys stay untouched; the earlier iteration keeps its own screenshot
    expect(s.nstate.open).toBeUndefined();
    expect(Object.keys(s.screenshots)).toEqual(["open_0"]);
    expect(s.logs.map((l) => l.message)).toContain("[node_start] open (iteration 2)");
  });

  it("a loop whose group names no node, or an iteration event without a loop, changes no card", () => {
    const store = createRunnerStore();
    store.getState().setFlowJson({ nodes: [{ id: "loop", type: "loop", params: { group: "none" } }] });
    applyRunnerEvent(store, { type: "loop_iter_start", node_id: "loop", iter: 0 });
    applyRunnerEvent(store, { type: "loop_iter_start", node_id: "ghost", iter: 0 });
    applyRunnerEvent(store, { type: "loop_iter_start", iter: 0 });
    expect(store.getState().drawnIter).toEqual({});
  });
});

describe("telling runs apart", () => {
  const start = (store: ReturnType<typeof createRunnerStore>, streams: RunStreams, runId: string) => {
    store.getState().reset();
    store.getState().setRunId(runId);
    streams.begin();
  };

  it("the closing events of a stopped run set its status after Stop's idle; the next start listens again", () => {
    const store = createRunnerStore();
    const streams = new RunStreams();
    start(store, streams, "run_1");
    handleRunnerEvent(store, { type: "node_start", node_id: "a" }, streams);
    store.getState().setStatus("idle");
    store.getState().setRunning(false);
    handleRunnerEvent(store, { type: "error", error: "stopped" }, streams);
    handleRunnerEvent(store, { type: "flow_done", success: false }, streams);
    handleRunnerEvent(store, { type: "flow_stream_end" }, streams);
    expect(store.getState()).toMatchObject({ status: "error", running: false, nstate: { a: "stopped" } });
    expect(store.getState().logs.map((l) => l.message)).toEqual([
      "[node_start] a",
      "[error]: stopped",
      "[flow_done]",
      "[flow_stream_end]",
    ]);
    start(store, streams, "run_2");
    handleRunnerEvent(store, { type: "error", error: "boom" }, streams);
    expect(store.getState().status).toBe("error");
  });

  it("drops the closing events of a reset run instead of ending the new one", () => {
    const store = createRunnerStore();
    const streams = new RunStreams();
    start(store, streams, "run_1");
    handleRunnerEvent(store, { type: "flow_start", run_id: "run_1" }, streams);
    handleRunnerEvent(store, { type: "node_start", node_id: "a" }, streams);
    // Reset, then a new start while the first stream is still closing.
    streams.release();
    start(store, streams, "run_2");
    store.getState().setStatus("running");
    store.getState().setRunning(true);
    handleRunnerEvent(store, { type: "node_done", node_id: "a" }, streams);
    handleRunnerEvent(store, { type: "flow_done", success: false }, streams);
    handleRunnerEvent(store, { type: "flow_stream_end" }, streams);
    expect(store.getState()).toMatchObject({ status: "running", running: true, nstate: {}, logs: [] });
    // The new run's own events apply.
    handleRunnerEvent(store, { type: "flow_start", run_id: "run_2" }, streams);
    handleRunnerEvent(store, { type: "node_start", node_id: "b" }, streams);
    handleRunnerEvent(store, { type: "flow_done", success: true }, streams);
    handleRunnerEvent(store, { type: "flow_stream_end" }, streams);
    expect(store.getState()).toMatchObject({ status: "done", running: false, nstate: { b: "stopped" } });
    expect(streams.snapshot()).toEqual({ open: 0, stale: 0, currentSeen: true });
  });

  it("drops events tagged with another run and everything after a reset", () => {
    const store = createRunnerStore();
    const streams = new RunStreams();
    start(store, streams, "run_2");
    handleRunnerEvent(store, { type: "node_start", node_id: "old", run_id: "run_1" }, streams);
    expect(store.getState().logs).toEqual([]);
    streams.release();
    store.getState().reset();
    handleRunnerEvent(store, { type: "flow_done", success: true }, streams);
    expect(store.getState()).toMatchObject({ status: "idle", logs: [] });
  });

  it("applies untagged events of the only open run, and a refused start leaves no stale stream", () => {
    const store = createRunnerStore();
    const streams = new RunStreams();
    start(store, streams, "run_1");
    streams.startFailed();
    start(store, streams, "run_2");
    handleRunnerEvent(store, { type: "error", error: "Failed to connect to runner: refused" }, streams);
    handleRunnerEvent(store, { type: "flow_stream_end" }, streams);
    expect(store.getState().status).toBe("error");
    expect(streams.snapshot().open).toBe(0);
  });
});

describe("run ids", () => {
  it.each([0, 0.5, 0.999999])("has the form run_<ms>_<six base-36> with random %s", (r) => {
    expect(newRunId(1718000000000, () => r)).toMatch(/^run_1718000000000_[0-9a-z]{6}$/);
  });
});
