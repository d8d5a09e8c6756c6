import { describe, expect, test } from "vitest";
import type { ExecutionDetail } from "./historyApi";
import {
  buildRerunRequest,
  currentRerunAvailable,
  replayStateFromEvents,
  RERUN_NO_CURRENT_FLOW,
  RERUN_NO_SNAPSHOT,
  RERUN_VARS_LOST,
} from "./replay";

test("replay state from a small recorded run", () => {
  const state = replayStateFromEvents([
    { type: "flow_start", run_id: "r" },
    { type: "node_start", node_id: "a" },
    { type: "screenshot", node_id: "a", path: "C:\\runs\\x\\shots\\a.png" },
    { type: "node_error", node_id: "a", message: "Timeout", error: "ignored", error_code: "unknown" },
    { type: "node_start", node_id: "b" },
    { type: "node_done", node_id: "b", output: { title: "T" }, duration_ms: 12 },
    { type: "node_error", node_id: "b", error: "late failure", error_code: "E_NAV" },
    { type: "node_start", node_id: "b", iter: 2 },
    { type: "node_done", node_id: "b", iter: 2 },
    { type: "screenshot", node_id: "b", iter: 2, path: "/data/runs/r/shots/b_2.jpg" },
    { type: "screenshot", node_id: "c" },
    { type: "node_done", output: { stray: true } },
    { type: "log", node_id: "c", message: "x" },
    { type: "node_start", node_id: "" },
  ]);
  expect(state.nstate).toEqual({ a: "error", b: "error", b_2: "done" });
  expect(state.details).toEqual({
    a: { error: "Timeout", errorCode: "unknown" },
    // a later error keeps the output and duration of the earlier done
    b: { output: { title: "T" }, duration: 12, error: "late failure", errorCode: "E_NAV" },
    b_2: { output: undefined, duration: undefined },
  });
  expect(state.shotNames).toEqual({ a: "a.png", b_2: "b_2.jpg" });
  expect(replayStateFromEvents(undefined)).toEqual({ nstate: {}, details: {}, shotNames: {} });
});

const detail = (over: Partial<ExecutionDetail> = {}): ExecutionDetail => ({
  run_id: "r1",
  flow_id: "flow-a",
  flow_name: "Flow A",
  source: "canvas",
  status: "error",
  created_at: 1,
  started_at: 1,
  finished_at: 2,
  duration_ms: 1000,
  error: null,
  profile_id: "p1",
  flow_snapshot: { id: "flow-a", nodes: [{ id: "old", type: "click" }] },
  flow_exists: true,
  vars_json: { q: "x" },
  vars_complete: true,
  ...over,
});
const CURRENT = { id: "flow-a", nodes: [{ id: "new", type: "click" }] };
const saved = async () => CURRENT;
const unreadable = async () => null;

describe("buildRerunRequest", () => {
  test.each([
    ["inputs not kept, current", detail({ vars_complete: false }), "current" as const, saved, RERUN_VARS_LOST],
    ["inputs not kept, original", detail({ vars_complete: false }), "original" as const, saved, RERUN_VARS_LOST],
    ["current flow unreadable", detail(), "current" as const, unreadable, RERUN_NO_CURRENT_FLOW],
    ["no snapshot", detail({ flow_snapshot: null }), "original" as const, saved, RERUN_NO_SNAPSHOT],
  ])("%s fails with its text", async (_, d, mode, load, text) => {
    expect(await buildRerunRequest(d, mode, load)).toEqual({ ok: false, error: text });
  });

  test("the texts are the Vietnamese ones the window shows", () => {
    expect(RERUN_NO_SNAPSHOT).toBe("Lần chạy này không có bản flow đã lưu.");
    expect(RERUN_NO_CURRENT_FLOW).toBe("Không đọc được flow hiện tại — thử chạy lại bản đã lưu.");
    expect(RERUN_VARS_LOST.startsWith("Input của lần chạy này không lưu được nguyên vẹn")).toBe(true);
  });

  test("current takes the saved flow, original the snapshot; absent inputs become {}", async () => {
    expect(await buildRerunRequest(detail(), "current", saved)).toEqual({
      ok: true,
      request: { flowJson: CURRENT, vars: { q: "x" }, profileId: "p1" },
    });
    expect(await buildRerunRequest(detail({ vars_json: null, profile_id: null }), "original", unreadable)).toEqual({
      ok: true,
      request: { flowJson: detail().flow_snapshot, vars: {}, profileId: null },
    });
  });

  test("current is offered only for a saved flow that still exists", () => {
    expect(currentRerunAvailable({ flow_id: "f", flow_exists: true })).toBe(true);
    expect(currentRerunAvailable({ flow_id: "f", flow_exists: false })).toBe(false);
    expect(currentRerunAvailable({ flow_id: null, flow_exists: true })).toBe(false);
  });
});
