import { describe, expect, it } from "vitest";
import { createRunnerStore, LOG_LIMIT, nodeStateKey } from "./runnerStore";
import { applyRunnerEvent } from "./runEvents";

describe("runner store", () => {
  it("keys node states by id and iteration, unknown keys reading idle", () => {
    const store = createRunnerStore();
    const s = store.getState();
    expect(nodeStateKey("search", null)).toBe("search");
    expect(nodeStateKey("search", 2)).toBe("search_2");
    s.setNodeState("search", 0, "running");
    expect(store.getState().nstate).toEqual({ search_0: "running" });
    expect(s.getNodeState("search", 0)).toBe("running");
    expect(s.getNodeState("search")).toBe("idle");
    expect(s.getNodeState("never")).toBe("idle");
  });

  it("keeps the newest 200 log entries with their time", () => {
    let clock = 1000;
    const store = createRunnerStore(() => clock++);
    for (let i = 0; i <= LOG_LIMIT; i++) store.getState().addLog({ type: "info", message: `m${i}` });
    const logs = store.getState().logs;
    expect(logs).toHaveLength(LOG_LIMIT);
    expect(logs[0].message).toBe("m1");
    expect(logs[LOG_LIMIT - 1]).toEqual({ type: "info", message: `m${LOG_LIMIT}`, time: 1000 + LOG_LIMIT });
  });

  it("merges details, keeps the live URL without a new one and toggles groups back", () => {
    const store = createRunnerStore();
    const s = store.getState();
    s.setNodeDetail("a", null, { output: { x: 1 }, duration: 5 });
    s.setNodeDetail("a", null, { error: "boom" });
    expect(store.getState().nodeDetails.a).toEqual({ output: { x: 1 }, duration: 5, error: "boom" });
    s.setLiveScreenshot("d1", "https://a.example/");
    s.setLiveScreenshot("d2");
    expect(store.getState()).toMatchObject({ liveScreenshot: "d2", liveUrl: "https://a.example/" });
    const before = store.getState().collapsedGroups;
    s.toggleGroupCollapse("g");
    s.toggleGroupCollapse("g");
    expect(store.getState().collapsedGroups).not.toBe(before);
    expect([...store.getState().collapsedGroups]).toEqual([]);
  });

  it("changes the maps by key and tells subscribers through each map version and the last state change", () => {
    const store = createRunnerStore();
    const { nstate, screenshots, nodeDetails } = store.getState();
    const seen: number[] = [];
    store.subscribe((s) => seen.push(s.nstateVersion));
    const s = store.getState();
    s.setNodeState("a", null, "running");
    expect(store.getState().lastStateChange).toEqual({ key: "a", state: "running", was: "idle" });
    s.setNodeState("a", null, "done");
    expect(store.getState().lastStateChange).toEqual({ key: "a", state: "done", was: "running" });
    s.setScreenshot("a", 1, "AA");
    s.setNodeDetail("a", 1, { duration: 2 });
    const after = store.getState();
    expect(after.nstate).toBe(nstate);
    expect(after.screenshots).toBe(screenshots);
    expect(after.nodeDetails).toBe(nodeDetails);
    expect(seen).toEqual([1, 2, 2, 2]);
    expect(after).toMatchObject({
      nstate: { a: "done" },
      screenshots: { a_1: "AA" },
      screenshotsVersion: 1,
      nodeDetailsVersion: 1,
    });
    // A reset starts the next run on new maps, so the finished run's values stay as they were.
    s.reset();
    expect(store.getState().nstate).not.toBe(nstate);
    expect(nstate).toEqual({ a: "done" });
  });

  it("reset clears the run but keeps the flow, the screenshot switch and an open image", () => {
    const store = createRunnerStore();
    const s = store.getState();
    s.setFlowJson({ id: "f", nodes: [] });
    s.setShowScreenshots(false);
    s.openLightbox("data:image/jpeg;base64,xx");
    s.setRunId("run_1");
    s.setNodeState("a", null, "done");
    s.setScreenshot("a", null, "xx");
    s.toggleGroupCollapse("g");
    s.setStatus("done");
    s.setRunning(true);
    s.showLoginModal({ platform: "p" });
    s.setFlowOutput({ r: 1 });
    s.reset();
    const after = store.getState();
    expect(after).toMatchObject({
      flowJson: { id: "f", nodes: [] },
      showScreenshots: false,
      lightboxSrc: "data:image/jpeg;base64,xx",
      runId: null,
      nstate: {},
      screenshots: {},
      status: "idle",
      running: false,
      loginModal: null,
      flowOutput: null,
    });
    expect(after.collapsedGroups.size).toBe(0);
  });
});

describe("runner store batches", () => {
  it("publishes an event as one new state, with every change of its operations", () => {
    const store = createRunnerStore(() => 5);
    const seen: number[] = [];
    store.subscribe((s) => seen.push(s.nstateVersion));
    applyRunnerEvent(store, { type: "node_done", node_id: "a", output: { v: 1 }, duration_ms: 4 });
    expect(seen).toEqual([1]);
    const s = store.getState();
    expect(s).toMatchObject({
      nstate: { a: "done" },
      nodeDetails: { a: { output: { v: 1 }, duration: 4 } },
      logsVersion: 1,
    });
    expect(s.logs.map((l) => l.message)).toEqual(["[node_done] a"]);
    // a failing batch still publishes what it changed
    expect(() =>
      s.batch(() => {
        s.setNodeState("b", null, "running");
        throw new Error("boom");
      }),
    ).toThrow("boom");
    expect(store.getState().nstate.b).toBe("running");
    expect(seen).toEqual([1, 2]);
  });

  it("names changed nodes in order; a reader behind the kept part starts over", () => {
    const store = createRunnerStore();
    const s = store.getState();
    s.setNodeState("a", 0, "running");
    s.setScreenshot("b", null, "x");
    s.showIteration(["c", "d"], 1);
    s.setNodeDetail("e", null, { duration: 1 }); // details are not drawn on the canvas
    const log = store.getState().nodeChanges;
    expect([log.start, log.ids]).toEqual([0, ["a", "b", "c", "d"]]);
    s.settleRunning(); // any node may have stopped
    expect(log.start).toBeGreaterThan(4);
    for (let i = 0; i < 5000; i++) s.setNodeState("x", i, "done");
    expect(log.end).toBe(log.start + log.ids.length);
    expect(log.ids.length).toBeLessThan(5000);
    s.reset();
    expect(store.getState().nodeChanges).not.toBe(log);
  });
});
