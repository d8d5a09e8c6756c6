import { act, cleanup, configure, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, expect, test, vi } from "vitest";
import { installFakeBridge, removeFakeBridge } from "../test/fakeBridge";
import { useLocaleStore } from "../shell/i18n/locale";
import { resetWorkerClientForTest } from "../shell/workerClient";
import { DashboardPage } from "./DashboardPage";
import type { ExecutionsOverview } from "./historyApi";
import { deferred, installFakeWorker, json, WORKER_BASE, type FakeWorker } from "./testWorker";

// A loaded machine renders the canvas and the lists slowly: wait for the state itself, generously.
vi.setConfig({ testTimeout: 30_000 });
configure({ asyncUtilTimeout: 15_000 });

const NOW = new Date(2026, 11, 15, 12, 0, 0);
const OVERVIEW: ExecutionsOverview = {
  week: {
    total: 3,
    completed: 2,
    errors: 1,
    running: 1,
    saved_ms: 3_900_000,
    flows_used: 2,
    images: 4,
    videos: 0,
    files: 7,
  },
  month: { total: 10, completed: 10, errors: 0, running: 0, saved_ms: 59_999 },
  all: { total: 0 },
  daily: [{ day: "2026-12-15", total: 3, ok: 2, err: 1 }],
  top_flows: [{ flow_id: "flow-a", flow_name: "Flow A", runs: 1, saved_ms: 120_000 }],
};
const RECENT = {
  executions: [
    {
      run_id: "r1",
      flow_id: "flow-a",
      flow_name: null,
      source: "cli",
      status: "interrupted",
      created_at: NOW.getTime() / 1000 - 40 * 86400,
      started_at: null,
      finished_at: null,
      duration_ms: 59_500,
      error: null,
      profile_id: null,
    },
  ],
  next_before: null,
};

const advance = (ms: number) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));
const requests = (w: FakeWorker) => w.log.filter((k) => k.startsWith("GET /runner/executions/overview"));

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] });
  vi.setSystemTime(NOW);
  resetWorkerClientForTest();
  installFakeBridge({ get_worker_base_url: WORKER_BASE, get_worker_token: "tok" });
  useLocaleStore.setState({ locale: "en" });
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.unstubAllGlobals();
  removeFakeBridge();
});

const props = () => ({ flowCount: 5, profileCount: 2, onOpenExecutions: vi.fn(), onOpenWorkflows: vi.fn() });

test("before the first answer: the dash, the seconds unit and Reading history; then the figures", async () => {
  const first = deferred<Response>();
  installFakeWorker((key) => (key.includes("/overview") ? first.promise : json(RECENT)));
  const p = props();
  render(<DashboardPage {...p} />);
  expect(document.querySelector(".dash-hero-value")?.textContent).toBe("—sec");
  expect(screen.getByText("Reading history…")).toBeTruthy();
  expect(screen.getByText("Open workflow list")).toBeTruthy();
  expect(document.querySelector('[data-stat="dash.stat.successRate"] .dash-stat-value')?.textContent).toBe("—");

  await act(async () => first.resolve(json(OVERVIEW)));
  await advance(0);
  expect(document.querySelector(".dash-hero-value")?.textContent).toBe("1h 5m");
  expect(screen.getByText("across 3 runs this week")).toBeTruthy();
  expect(screen.getByText("1 running")).toBeTruthy();
  const stat = (k: string) => document.querySelector(`[data-stat="${k}"]`)!;
  expect(stat("dash.stat.successRate").textContent).toBe("Success rate67%");
  expect(stat("dash.stat.errors").classList.contains("is-danger")).toBe(true);
  expect(stat("dash.stat.flows").textContent).toBe("Workflows5");
  expect(document.querySelectorAll(".dash-bar-col")).toHaveLength(30);
  expect(document.querySelector('[data-day="2026-12-15"]')?.getAttribute("title")).toBe(
    "2026-12-15: 3 runs · 2 done · 1 failed",
  );
  expect(document.querySelector(".dash-top-meta")?.textContent).toBe("1 run · 2 min");

  const row = document.querySelector(".dash-run-row")!;
  expect(row.querySelector(".chip")?.className).toBe("chip chip-dot chip-danger");
  const fortyDaysAgo = new Date(RECENT.executions[0].created_at * 1000).toLocaleDateString(undefined, {
    dateStyle: "short",
  });
  expect(row.textContent).toBe(`Interruptedflow-acli${fortyDaysAgo}59s`);

  fireEvent.click(document.querySelector('[data-range="month"]')!);
  expect(document.querySelector(".dash-hero-value")?.textContent).toBe("60sec");
  expect(screen.queryByText(/running$/)).toBeNull();
  fireEvent.click(document.querySelector('[data-range="all"]')!);
  expect(stat("dash.stat.successRate").textContent).toBe("Success rate—");

  fireEvent.click(row);
  fireEvent.click(document.querySelector(".dash-top-row")!);
  fireEvent.click(screen.getByText("See all"));
  expect(p.onOpenExecutions.mock.calls).toEqual([
    ["flow-a", "r1"],
    ["flow-a", null],
    [null, null],
  ]);
});

test("one reload 400 ms after the last of a burst; other records and range tabs do not reload", async () => {
  const worker = installFakeWorker((key) => (key.includes("/overview") ? json(OVERVIEW) : json(RECENT)));
  render(<DashboardPage {...props()} />);
  await advance(0);
  expect(requests(worker)).toHaveLength(1);
  expect(worker.log).toContain("GET /runner/executions?limit=8");
  await act(async () => worker.notify({ type: "run_finished", run_id: "a" }));
  await advance(100);
  await act(async () => worker.notify({ type: "run_finished", run_id: "b" }));
  await act(async () => worker.notify({ type: "run_progress", run_id: "b" }));
  fireEvent.click(document.querySelector('[data-range="all"]')!);
  await advance(399);
  expect(requests(worker)).toHaveLength(1);
  await advance(1);
  expect(requests(worker)).toHaveLength(2);
  await advance(2000);
  expect(requests(worker)).toHaveLength(2);
});

test("a failed reload replaces the screen with the error card; Try again loads; an older answer never covers a newer one", async () => {
  const answers: Array<Promise<Response> | Response> = [json(OVERVIEW), new Response("down", { status: 500 })];
  const worker = installFakeWorker((key) =>
    key.includes("/overview") ? (answers.shift() ?? json(OVERVIEW)) : json(RECENT),
  );
  render(<DashboardPage {...props()} />);
  await advance(0);
  expect(screen.getByText("1h 5m")).toBeTruthy();
  await act(async () => worker.notify({ type: "run_created", run_id: "x" }));
  await advance(400);
  expect(screen.getByText("Could not read run history")).toBeTruthy();
  expect(screen.getByText(/HTTP 500: down/)).toBeTruthy();
  expect(document.querySelector(".dash")).toBeNull();

  const slow = deferred<Response>();
  answers.push(slow.promise, json({ ...OVERVIEW, week: { total: 9, saved_ms: 0 } }));
  fireEvent.click(screen.getByText("Try again"));
  await act(async () => worker.notify({ type: "run_created", run_id: "y" }));
  await advance(400);
  expect(screen.getByText("across 9 runs this week")).toBeTruthy();
  await act(async () => slow.resolve(new Response("stale failure", { status: 500 })));
  await advance(0);
  expect(screen.queryByText("Could not read run history")).toBeNull();
  expect(screen.getByText("across 9 runs this week")).toBeTruthy();
});

test.each([
  ["en", "done", 6 * 86400, 3_600_000, "Doneflow-acli6 d ago1h 0m"],
  ["vi", "done", 6 * 86400, 3_600_000, "Xongflow-acli6 ngày trước1h 0m"],
  ["en", "error", 90, 400, "Failedflow-acli1 min ago<1s"],
  ["vi", "cancelled", 7200, null, "Đã huỷflow-acli2 giờ trước—"],
  ["vi", "running", 30, null, "Đang chạyflow-acli" + "vừa xong" + "30s"],
])("a recent run in %s: %s, %s s ago, took %s ms", async (locale, status, ago, durationMs, text) => {
  useLocaleStore.setState({ locale: locale as "en" | "vi" });
  const created = NOW.getTime() / 1000 - ago;
  const run = { ...RECENT.executions[0], status, created_at: created, started_at: created, duration_ms: durationMs };
  installFakeWorker((key) =>
    key.includes("/overview") ? json(OVERVIEW) : json({ executions: [run], next_before: null }),
  );
  render(<DashboardPage {...props()} />);
  await advance(0);
  expect(document.querySelector(".dash-run-row")?.textContent).toBe(text);
});
