import { act, cleanup, configure, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, expect, test, vi } from "vitest";
import { installFakeBridge, removeFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { useLocaleStore } from "../shell/i18n/locale";
import { resetWorkerClientForTest } from "../shell/workerClient";
import type { ExecutionDetail } from "./historyApi";
import { RunDetail } from "./RunDetail";
import { deferred, installFakeWorker, json, WORKER_BASE } from "./testWorker";
import type { RerunRequest } from "./replay";

// A loaded machine renders the canvas and the lists slowly: wait for the state itself, generously.
vi.setConfig({ testTimeout: 30_000 });
configure({ asyncUtilTimeout: 15_000 });

const SNAPSHOT = {
  id: "flow-a",
  title: "Flow A",
  nodes: [
    { id: "a", type: "goto", label: "Open page" },
    { id: "b", type: "extract", label: "Read title" },
  ],
};

const detail = (over: Partial<ExecutionDetail> = {}): ExecutionDetail => ({
  run_id: "r1",
  flow_id: "flow-a",
  flow_name: "Flow A",
  source: "agent",
  status: "error",
  created_at: 1,
  started_at: 1,
  finished_at: 2,
  duration_ms: 1000,
  error: "Node a failed",
  profile_id: "p1",
  events: [
    { type: "node_start", node_id: "a" },
    { type: "screenshot", node_id: "a", path: "C:\\runs\\r1\\shots\\a.png" },
    { type: "node_error", node_id: "a", message: "Timeout", error_code: "unknown" },
    { type: "node_done", node_id: "b", output: { title: "Hello" }, duration_ms: 42 },
  ],
  flow_snapshot: SNAPSHOT,
  flow_changed: true,
  flow_exists: true,
  vars_json: {},
  vars_complete: true,
  output_json: null,
  output_paths: ["/home/u/out/one.png", "C:\\out\\two.txt"],
  ...over,
});

class NoResize {
  observe() {}
  unobserve() {}
  disconnect() {}
}

let bridge: FakeBridge;
let created: string[];
let revoked: string[];
beforeEach(() => {
  vi.stubGlobal("ResizeObserver", NoResize);
  resetWorkerClientForTest();
  bridge = installFakeBridge({
    get_worker_base_url: WORKER_BASE,
    get_worker_token: "tok",
    load_flow_file: { ...SNAPSHOT, nodes: [{ id: "a", type: "goto" }] },
  });
  useLocaleStore.setState({ locale: "en" });
  created = [];
  revoked = [];
  let n = 0;
  URL.createObjectURL = vi.fn(() => {
    const u = `blob:shot-${++n}`;
    created.push(u);
    return u;
  });
  URL.revokeObjectURL = vi.fn((u: string) => void revoked.push(u));
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  removeFakeBridge();
});

const workerWith = (d: ExecutionDetail) =>
  installFakeWorker((key) => {
    if (key === `GET /runner/executions/${d.run_id}`) return json(d);
    if (key === `GET /runner/executions/${d.run_id}/shots/a.png`)
      return new Response(new Uint8Array([1, 2]), { status: 200 });
  });

const props = () => ({ onBack: vi.fn(), onRerun: vi.fn<(r: RerunRequest) => void>(), onOpenFlow: vi.fn() });

test("a loaded run: head, side panel, node detail with its screenshot; the URL is released on close", async () => {
  const worker = workerWith(detail());
  const p = props();
  const view = render(<RunDetail runId="r1" {...p} />);
  expect(screen.getByText("Loading…")).toBeTruthy();
  await screen.findByText("Read-only replay — nothing runs");
  expect(document.querySelector(".exec-replay-err")?.textContent).toBe("Node a failed");
  expect(
    screen.getByText("The flow changed since this run. The canvas below shows the version that ran."),
  ).toBeTruthy();
  expect(screen.getByText("Profile: p1")).toBeTruthy();
  expect(screen.getByText("This flow runs without inputs")).toBeTruthy();
  expect(screen.getByText("None — the flow broke partway")).toBeTruthy();
  expect(screen.getByText("Output files (2)")).toBeTruthy();
  expect([...document.querySelectorAll(".exec-path-name")].map((b) => b.textContent)).toEqual(["one.png", "two.txt"]);
  expect(screen.getByText("Click a node on the diagram to inspect it.")).toBeTruthy();

  await waitFor(() => expect(created).toHaveLength(1));
  expect(worker.log).toContain("GET /runner/executions/r1/shots/a.png");
  const cards = () => [...document.querySelectorAll<HTMLElement>(".rnv-card")];
  await waitFor(() => expect(cards()).toHaveLength(2));
  expect(cards().map((c) => c.dataset.state)).toEqual(["error", "done"]);

  fireEvent.click(cards()[0]);
  expect(screen.getByText("Node: a")).toBeTruthy();
  expect(document.querySelector(".exec-node-err")?.textContent).toBe("Timeout");
  expect(document.querySelector(".exec-code")).toBeNull();
  expect(screen.queryByText(/Ran in/)).toBeNull();
  expect(document.querySelector<HTMLImageElement>(".exec-shot")?.getAttribute("src")).toBe("blob:shot-1");

  fireEvent.click(cards()[1]);
  expect(screen.getByText("Ran in 42 ms")).toBeTruthy();
  expect(screen.getByText("This node wrote")).toBeTruthy();
  expect(screen.getByText("Hello")).toBeTruthy();

  fireEvent.click(screen.getByText("Open this workflow"));
  expect(p.onOpenFlow).toHaveBeenCalledWith("flow-a");
  view.unmount();
  expect(revoked).toEqual(created);
});

test("re-run of the current flow hands the saved flow, the inputs and the profile over", async () => {
  workerWith(detail({ vars_json: { q: "zodedaz" } }));
  const p = props();
  render(<RunDetail runId="r1" {...p} />);
  fireEvent.click(await screen.findByText("Run again…"));
  const current = screen.getByDisplayValue("current") as HTMLInputElement;
  expect(current.checked).toBe(true);
  expect(screen.getByText(/The flow changed since this run. “Current flow” will not reproduce/)).toBeTruthy();
  fireEvent.click(screen.getByText("Run again"));
  await waitFor(() => expect(p.onRerun).toHaveBeenCalledTimes(1));
  expect(bridge.callsOf("load_flow_file")).toEqual([{ flowId: "flow-a" }]);
  expect(p.onRerun.mock.calls[0][0]).toEqual({
    flowJson: { ...SNAPSHOT, nodes: [{ id: "a", type: "goto" }] },
    vars: { q: "zodedaz" },
    profileId: "p1",
  });
  expect(screen.queryByText("Run this flow again?")).toBeNull();
});

test("an ad-hoc run without snapshot: current is disabled, no open button, original fails under the head", async () => {
  workerWith(detail({ flow_id: null, flow_name: null, flow_snapshot: null, flow_exists: false, flow_changed: false }));
  const p = props();
  render(<RunDetail runId="r1" {...p} />);
  await screen.findByText("Ad-hoc flow");
  expect(screen.queryByText("Open this workflow")).toBeNull();
  expect(document.querySelectorAll(".rnv-card")).toHaveLength(0);
  fireEvent.click(screen.getByText("Run again…"));
  expect((screen.getByDisplayValue("current") as HTMLInputElement).disabled).toBe(true);
  expect((screen.getByDisplayValue("original") as HTMLInputElement).checked).toBe(true);
  expect(screen.getByText("This was an ad-hoc flow — there is no saved copy to run.")).toBeTruthy();
  fireEvent.click(screen.getByText("Run again"));
  await screen.findByText("Lần chạy này không có bản flow đã lưu.");
  expect(p.onRerun).not.toHaveBeenCalled();
});

test("inputs not kept: the block warning, no changed warning, and Run again stays disabled", async () => {
  workerWith(detail({ vars_complete: false, flow_exists: false }));
  render(<RunDetail runId="r1" {...props()} />);
  fireEvent.click(await screen.findByText("Run again…"));
  expect(screen.getByText("This flow is no longer in the library.")).toBeTruthy();
  expect(screen.getByText(/^Cannot run again: this run's input/)).toBeTruthy();
  expect(screen.queryByText(/“Current flow” will not reproduce/)).toBeNull();
  expect((screen.getByText("Run again") as HTMLButtonElement).disabled).toBe(true);
  fireEvent.click(screen.getByDisplayValue("original"));
  expect((screen.getByText("Run again") as HTMLButtonElement).disabled).toBe(true);
});

test("a failed load shows the back button and the text; a late answer for an earlier run is dropped", async () => {
  const first = deferred<Response>();
  installFakeWorker((key) => {
    if (key === "GET /runner/executions/old") return first.promise;
    if (key === "GET /runner/executions/new") return new Response("run not found", { status: 404 });
  });
  const p = props();
  const view = render(<RunDetail runId="old" {...p} />);
  view.rerender(<RunDetail runId="new" {...p} />);
  await screen.findByText(/HTTP 404: run not found/);
  await act(async () => first.resolve(json(detail({ run_id: "old" }))));
  expect(screen.queryByText("Read-only replay — nothing runs")).toBeNull();
  fireEvent.click(screen.getByText(/Back to list/));
  expect(p.onBack).toHaveBeenCalled();
});
