import { act, cleanup, configure, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, expect, test, vi } from "vitest";
import { installFakeBridge, removeFakeBridge } from "../test/fakeBridge";
import { useLocaleStore } from "../shell/i18n/locale";
import { resetWorkerClientForTest } from "../shell/workerClient";
import type { ExecutionSummary } from "./historyApi";
import { RunList } from "./RunList";
import { deferred, installFakeWorker, json, WORKER_BASE } from "./testWorker";

// A loaded machine renders the canvas and the lists slowly: wait for the state itself, generously.
vi.setConfig({ testTimeout: 30_000 });
configure({ asyncUtilTimeout: 15_000 });

const summary = (i: number, over: Partial<ExecutionSummary> = {}): ExecutionSummary => ({
  run_id: `run-${i}`,
  flow_id: "flow-a",
  flow_name: `Flow ${i}`,
  source: "canvas",
  status: "done",
  created_at: 1_700_000_000 - i * 60,
  started_at: 1_700_000_000 - i * 60,
  finished_at: 1_700_000_010 - i * 60,
  duration_ms: 10_000,
  error: null,
  profile_id: null,
  ...over,
});
const page = (from: number, count: number, next: number | null) => ({
  executions: Array.from({ length: count }, (_, k) => summary(from + k)),
  next_before: next,
});

const ids = () => [...document.querySelectorAll(".exec-row")].map((r) => r.getAttribute("data-run-id"));
const flush = () => act(async () => {});

beforeEach(() => {
  resetWorkerClientForTest();
  installFakeBridge({ get_worker_base_url: WORKER_BASE, get_worker_token: "tok" });
  useLocaleStore.setState({ locale: "en" });
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  removeFakeBridge();
});

test("pages of 50: Load more appends the older page and disappears with the last one", async () => {
  const worker = installFakeWorker((key) => {
    if (key === "GET /runner/executions?flow_id=flow-a&limit=50") return json(page(0, 50, 111));
    if (key === "GET /runner/executions?flow_id=flow-a&limit=50&before=111") return json(page(50, 20, null));
  });
  render(<RunList flowId="flow-a" onOpenRun={() => undefined} />);
  await waitFor(() => expect(ids()).toHaveLength(50));
  fireEvent.click(screen.getByText("Load more"));
  await waitFor(() => expect(ids()).toHaveLength(70));
  expect(ids()[0]).toBe("run-0");
  expect(ids()[69]).toBe("run-69");
  expect(screen.queryByText("Load more")).toBeNull();
  expect(worker.log.filter((k) => k.startsWith("GET /runner/executions?"))).toHaveLength(2);
});

test("an answer for filters that changed meanwhile is dropped", async () => {
  const slow = deferred<Response>();
  installFakeWorker((key) => {
    if (key === "GET /runner/executions?limit=50") return slow.promise;
    if (key === "GET /runner/executions?status=error&limit=50") return json(page(0, 1, null));
  });
  render(<RunList flowId={null} onOpenRun={() => undefined} />);
  fireEvent.change(screen.getByLabelText("status"), { target: { value: "error" } });
  await waitFor(() => expect(ids()).toEqual(["run-0"]));
  slow.resolve(json(page(10, 5, 99)));
  await flush();
  expect(ids()).toEqual(["run-0"]);
  expect(screen.queryByText("Load more")).toBeNull();
});

test("empty history shows the empty text; a failed load shows the failure and keeps the rows", async () => {
  let fail = false;
  installFakeWorker((key) => {
    if (fail) return new Response("worker busy", { status: 503 });
    if (key === "GET /runner/executions?limit=50") return json({ executions: [], next_before: null });
    return json(page(0, 2, null));
  });
  render(<RunList flowId={null} onOpenRun={() => undefined} />);
  await screen.findByText("No runs yet. Run a flow from the canvas or from an agent — it shows up here right away.");
  expect(screen.queryByText("Load more")).toBeNull();

  fireEvent.change(screen.getByLabelText("source"), { target: { value: "agent" } });
  await waitFor(() => expect(ids()).toEqual(["run-0", "run-1"]));
  fail = true;
  fireEvent.change(screen.getByLabelText("source"), { target: { value: "api" } });
  await screen.findByText(/HTTP 503: worker busy/);
  expect(ids()).toEqual(["run-0", "run-1"]);
  expect(screen.queryByText(/No runs yet/)).toBeNull();
});

test("the stream chip goes live, a new run is put first and its end updates the row", async () => {
  const worker = installFakeWorker(() => json(page(0, 2, null)));
  render(<RunList flowId={null} onOpenRun={() => undefined} />);
  await waitFor(() => expect(document.querySelector(".exec-conn")?.getAttribute("data-state")).toBe("open"));
  expect(screen.getByText("Live")).toBeTruthy();
  await waitFor(() => expect(ids()).toHaveLength(2));

  await act(async () =>
    worker.notify({ type: "run_created", run_id: "live-1", flow_id: "f9", flow_name: "Live flow", source: "agent" }),
  );
  await waitFor(() => expect(ids()).toEqual(["live-1", "run-0", "run-1"]));
  const liveRow = document.querySelector('[data-run-id="live-1"]')!;
  expect(liveRow.querySelector(".exec-pulse")).not.toBeNull();
  expect(liveRow.textContent).toContain("Running");

  await act(async () =>
    worker.notify({
      type: "run_finished",
      run_id: "live-1",
      flow_id: "f9",
      status: "error",
      duration_ms: 61_000,
      error: "Timeout",
    }),
  );
  await waitFor(() => expect(liveRow.textContent).toContain("Failed"));
  expect(liveRow.querySelector(".exec-pulse")).toBeNull();
  expect(liveRow.querySelector(".exec-duration")?.textContent).toBe("1m 1s");
  expect(liveRow.getAttribute("title")).toBe("Timeout");
});

test("rows: ad-hoc name, unknown status and source as they are, keyboard opens, delete does not open", async () => {
  installFakeWorker(() =>
    json({
      executions: [summary(0, { flow_id: null, flow_name: null, status: "paused", source: "cli", duration_ms: null })],
      next_before: null,
    }),
  );
  const opened: string[] = [];
  render(<RunList flowId={null} onOpenRun={(id) => opened.push(id)} />);
  await waitFor(() => expect(ids()).toHaveLength(1));
  const r = document.querySelector(".exec-row")!;
  expect(r.querySelector(".exec-name")?.textContent).toBe("Ad-hoc flow (ran directly, not saved to the library)");
  expect(r.querySelector(".exec-status")?.textContent).toBe("paused");
  expect(r.querySelector(".exec-source")?.textContent).toBe("cli");
  expect(r.querySelector(".exec-duration")?.textContent).toBe("—");
  fireEvent.keyDown(r, { key: "Enter" });
  fireEvent.keyDown(r, { key: " " });
  fireEvent.click(screen.getByLabelText("Delete this run from history"));
  expect(opened).toEqual(["run-0", "run-0"]);
  expect(screen.getByText("Delete this run?")).toBeTruthy();
});

test("delete: the backdrop does nothing, a confirmed delete removes the row, a refused one keeps it", async () => {
  let refuse = false;
  const worker = installFakeWorker((key) => {
    if (key.startsWith("DELETE ")) return refuse ? new Response("locked", { status: 409 }) : json({ ok: true });
    return json(page(0, 3, null));
  });
  render(<RunList flowId={null} onOpenRun={() => undefined} />);
  await waitFor(() => expect(ids()).toHaveLength(3));
  const del = (id: string) => fireEvent.click(document.querySelector(`[data-run-id="${id}"] .exec-del`)!);

  del("run-1");
  fireEvent.click(document.querySelector(".exec-modal-backdrop")!);
  expect(screen.getByText("Delete this run?")).toBeTruthy();
  fireEvent.click(screen.getByText("Delete"));
  await waitFor(() => expect(ids()).toEqual(["run-0", "run-2"]));
  expect(screen.queryByText("Delete this run?")).toBeNull();
  expect(worker.log).toContain("DELETE /runner/executions/run-1");

  refuse = true;
  del("run-2");
  fireEvent.click(screen.getByText("Delete"));
  await screen.findByText(/HTTP 409: locked/);
  expect(ids()).toEqual(["run-0", "run-2"]);
  expect(screen.queryByText("Delete this run?")).toBeNull();
});
