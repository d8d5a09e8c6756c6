import { describe, expect, test } from "vitest";
import type { ExecutionSummary } from "./historyApi";
import { applyStreamRecord, applyStreamRecords, type ListFilters } from "./livePatch";

const NOW_MS = 1_800_000_000_000;

const row = (id: string, over: Partial<ExecutionSummary> = {}): ExecutionSummary => ({
  run_id: id,
  flow_id: "flow-a",
  flow_name: "Flow A",
  source: "canvas",
  status: "running",
  created_at: 100,
  started_at: 100,
  finished_at: null,
  duration_ms: null,
  error: null,
  profile_id: null,
  ...over,
});

const ANY: ListFilters = { flowId: null, status: "", source: "" };
const created = (over: Record<string, unknown> = {}) => ({
  type: "run_created",
  run_id: "new",
  flow_id: "flow-a",
  source: "agent",
  ...over,
});
const finished = (over: Record<string, unknown> = {}) => ({
  type: "run_finished",
  run_id: "r1",
  flow_id: "flow-b",
  ...over,
});

describe("run_created against the filters", () => {
  test.each<[string, Partial<ListFilters>, Record<string, unknown>, boolean]>([
    ["no filter", {}, {}, true],
    ["same flow", { flowId: "flow-a" }, {}, true],
    ["another flow", { flowId: "flow-a" }, { flow_id: "flow-b" }, false],
    ["ad-hoc run under a flow filter", { flowId: "flow-a" }, { flow_id: null }, false],
    ["same source", { source: "agent" }, {}, true],
    ["another source", { source: "api" }, {}, false],
    ["absent source under a source filter", { source: "canvas" }, { source: undefined }, false],
    ["status filter running", { status: "running" }, {}, true],
    ["status filter running, record says queued", { status: "running" }, { status: "queued" }, true],
    ["status filter failed", { status: "error" }, {}, false],
    ["status filter done, record says done", { status: "done" }, { status: "done" }, false],
  ])("%s", (_, filters, over, added) => {
    const rows = [row("r1")];
    const next = applyStreamRecord(rows, created(over), { ...ANY, ...filters }, NOW_MS);
    if (added) {
      expect(next.map((r) => r.run_id)).toEqual(["new", "r1"]);
    } else {
      expect(next).toBe(rows);
    }
  });
});

test("a new row takes the record's values and the defaults for what it lacks", () => {
  const [full] = applyStreamRecord(
    [],
    created({ flow_name: "A", status: "queued", created_at: 50.5, profile_id: "p1" }),
    ANY,
    NOW_MS,
  );
  expect(full).toEqual({
    run_id: "new",
    flow_id: "flow-a",
    flow_name: "A",
    source: "agent",
    status: "queued",
    created_at: 50.5,
    started_at: 50.5,
    finished_at: null,
    duration_ms: null,
    error: null,
    profile_id: "p1",
  });
  const [bare] = applyStreamRecord([], { type: "run_created", run_id: "x" }, ANY, NOW_MS);
  expect(bare).toMatchObject({
    flow_id: null,
    flow_name: null,
    source: "canvas",
    status: "running",
    created_at: NOW_MS / 1000,
    started_at: NOW_MS / 1000,
    profile_id: null,
  });
});

describe("records that change nothing", () => {
  const rows = [row("r1"), row("r2")];
  test.each([
    ["a second run_created for a listed run", { type: "run_created", run_id: "r2" }],
    ["run_finished for a run not listed", finished({ run_id: "gone" })],
    ["a record without run_id", { type: "run_created", flow_id: "flow-a" }],
    ["a record of another type", { type: "run_progress", run_id: "r1", status: "done" }],
  ])("%s", (_, record) => expect(applyStreamRecord(rows, record, ANY, NOW_MS)).toBe(rows));
});

describe("run_finished is never filtered", () => {
  test.each<[string, ListFilters]>([
    ["no filter", ANY],
    ["another flow's filter", { flowId: "flow-a", status: "", source: "" }],
    ["status and source filters", { flowId: null, status: "error", source: "rest" }],
  ])("%s", (_, filters) => {
    const rows = [row("r0"), row("r1"), row("r2")];
    const next = applyStreamRecord(
      rows,
      finished({ status: "error", finished_at: 200, duration_ms: 1500, error: "boom" }),
      filters,
      NOW_MS,
    );
    expect(next[1]).toMatchObject({
      status: "error",
      finished_at: 200,
      duration_ms: 1500,
      error: "boom",
      flow_id: "flow-a",
    });
    expect(next[0]).toBe(rows[0]);
    expect(next[2]).toBe(rows[2]);
    expect(rows[1].status).toBe("running");
  });
});

test("run_finished keeps an absent status and clears the end fields it does not carry", () => {
  const rows = [row("r1", { status: "running", error: "old", duration_ms: 5, finished_at: 3 })];
  expect(applyStreamRecord(rows, finished(), ANY, NOW_MS)[0]).toMatchObject({
    status: "running",
    error: null,
    duration_ms: null,
    finished_at: null,
  });
});

test("a batch gives the rows that the same records give one by one", () => {
  let seed = 26;
  const rand = (n: number) => (seed = (seed * 1103515245 + 12345) % 2 ** 31) % n;
  const types = ["run_created", "run_finished", "run_progress"];
  const filters: ListFilters[] = [
    ANY,
    { flowId: "flow-a", status: "", source: "" },
    { flowId: null, status: "running", source: "agent" },
  ];
  for (let round = 0; round < 40; round++) {
    const rows = Array.from({ length: rand(6) }, (_, i) => row(`r${i}`, { source: ["agent", "api"][i % 2] }));
    const records = Array.from({ length: 1 + rand(30) }, (_, i) => ({
      type: types[rand(3)],
      run_id: rand(8) === 0 ? undefined : `r${rand(10)}`,
      flow_id: ["flow-a", "flow-b"][rand(2)],
      source: ["agent", "api", undefined][rand(3)],
      status: ["done", "error", undefined][rand(3)],
      duration_ms: i,
    }));
    const f = filters[round % filters.length];
    const oneByOne = records.reduce((acc, r) => applyStreamRecord(acc, r, f, NOW_MS), rows);
    expect(applyStreamRecords(rows, records, f, NOW_MS)).toEqual(oneByOne);
  }
});
