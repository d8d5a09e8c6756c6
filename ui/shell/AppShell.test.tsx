import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { installFakeBridge, removeFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { AppShell } from "./AppShell";
import { useLocaleStore } from "./i18n/locale";
import { resetShellForTest, useShellStore } from "./shellState";
import { resetStartupForTest } from "./startup";
import { resetToastsForTest, useToastStore } from "./toast";
import { resetWorkerClientForTest } from "./workerClient";

const START_ANSWERS = {
  get_profile_settings: { effectiveOutputDir: "/out" },
  list_library_items: [],
  list_profiles: [],
  get_active_profile_id: null,
  get_profiles_base_dir: "/profiles",
  get_headless_mode: false,
  get_auto_start_enabled: true,
  list_proxies: [],
  list_workflows: [],
  get_rest_api_info: { baseUrl: "http://127.0.0.1:3890", running: true, enabled: true },
  get_queue_snapshot: { items: [], openBrowserProfileIds: [] },
  list_flow_files: [],
  list_open_browsers: [],
  get_worker_base_url: "http://127.0.0.1:4100",
  get_worker_token: "t",
  set_active_profile: null,
};

let bridge: FakeBridge;
const nav = (key: string) => document.querySelector(`[data-nav="${key}"]`) as HTMLButtonElement;

// The Workflows screen's canvas measures itself; jsdom has no ResizeObserver.
class NoResize {
  observe() {}
  unobserve() {}
  disconnect() {}
}

beforeEach(() => {
  vi.stubGlobal("ResizeObserver", NoResize);
  resetShellForTest();
  resetToastsForTest();
  resetStartupForTest();
  resetWorkerClientForTest();
  useLocaleStore.setState({ locale: "en" });
  vi.stubGlobal(
    "fetch",
    vi.fn(() => Promise.reject(new TypeError("refused"))),
  );
  bridge = installFakeBridge(START_ANSWERS);
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  removeFakeBridge();
});

async function mount() {
  render(<AppShell />);
  // the shell lists the flows once at start, the Workflows screen once more for its catalogue
  await waitFor(() => expect(bridge.callsOf("list_flow_files").length).toBeGreaterThanOrEqual(1));
}

test("starts on the runner screen with no page header, Workflows active, every entry in order", async () => {
  await mount();
  expect(document.querySelector(".workspace-header")).toBeNull();
  expect(nav("runner").classList.contains("active")).toBe(true);
  const keys = (sel: string) =>
    [...document.querySelectorAll(`${sel} .nav-btn`)].map((b) => b.getAttribute("data-nav"));
  expect(keys(".side-nav")).toEqual([
    "dashboard",
    "runner",
    "execution",
    "library",
    "profiles",
    "proxies",
    "store",
    "api",
  ]);
  expect(keys(".side-nav-bottom")).toEqual(["account", "settings"]);
  expect(nav("profiles").title).toBe("Browser Profile");
  // Every start-up load was asked.
  for (const cmd of Object.keys(START_ANSWERS).filter(
    (c) => !c.startsWith("get_worker") && c !== "set_active_profile",
  )) {
    expect(bridge.callsOf(cmd).length, cmd).toBeGreaterThan(0);
  }
});

describe("Runs badge", () => {
  test.each([
    [Array.from({ length: 120 }, (_, i) => ({ id: `t${i}`, status: i % 2 ? "running" : "stopping" })), "99+"],
    [
      [
        { id: "a", status: "running" },
        { id: "b", status: "queued" },
      ],
      "1",
    ],
    [Array.from({ length: 30 }, (_, i) => ({ id: `q${i}`, status: "queued" })), null],
  ])("queue pushed by the back end → %#", async (items, badge) => {
    await mount();
    act(() => bridge.push("queue-state-changed", { items, openBrowserProfileIds: [] }));
    expect(nav("execution").querySelector(".nav-badge")?.textContent ?? null).toBe(badge);
  });
});

test("clicking Runs clears the hand-over and rebuilds the runs screen, also while on it", async () => {
  await mount();
  act(() => useShellStore.getState().openExecutionsFromDashboard("flow-1", "run-1"));
  expect(useShellStore.getState()).toMatchObject({
    activeNav: "execution",
    initialFlowId: "flow-1",
    initialRunId: "run-1",
    runsScreenKey: 1,
  });
  fireEvent.click(nav("execution"));
  expect(useShellStore.getState()).toMatchObject({ initialFlowId: null, initialRunId: null, runsScreenKey: 2 });
  expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Runs");
  act(() => useShellStore.getState().openExecutionsFromRunner("flow-2"));
  expect(useShellStore.getState().runsScreenKey).toBe(2);
});

test("a re-run from the runs screen replaces a flow the API screen put into the runner", async () => {
  await mount();
  act(() => useShellStore.getState().patch({ runnerFlowJson: { id: "from-api" } }));
  act(() => useShellStore.getState().rerunFromRuns({ runId: "r1" }));
  expect(useShellStore.getState()).toMatchObject({
    runnerFlowJson: null,
    pendingRerun: { runId: "r1" },
    activeNav: "runner",
  });
});

test("the error display trims, drops a repeat within 4 s and shows nothing for blanks", async () => {
  await mount();
  act(() => {
    useShellStore.getState().setError("  Chưa đăng nhập.  ");
    useShellStore.getState().setError("Chưa đăng nhập.");
    useShellStore.getState().setError("   ");
  });
  expect(useToastStore.getState().toasts.map((t) => [t.kind, t.title, t.detail])).toEqual([
    ["error", "Có lỗi xảy ra", "Chưa đăng nhập."],
  ]);
  expect(document.querySelector(".toast-detail")?.textContent).toBe("Chưa đăng nhập.");
  expect(useShellStore.getState().error).toBe("");
});

test("the library header counts files, images and videos in bold", async () => {
  bridge.answers.set("list_library_items", [
    { path: "/o/1.png", mediaType: "image" },
    { path: "/o/2.png", mediaType: "image" },
    { path: "/o/3.jpg", mediaType: "image" },
    { path: "/o/4.mp4", mediaType: "video" },
    { path: "/o/5.pdf", mediaType: "file" },
  ]);
  await mount();
  fireEvent.click(nav("library"));
  await waitFor(() => expect(document.querySelectorAll(".header-counter b")[0]?.textContent).toBe("5"));
  expect(
    [...document.querySelectorAll(".header-counter")].map((c) => [c.querySelector("b")!.textContent, c.textContent]),
  ).toEqual([
    ["5", "5 file"],
    ["3", "3 ảnh"],
    ["1", "1 video"],
  ]);
});

describe("brand button", () => {
  const brand = () => document.querySelector(".brand-btn") as HTMLButtonElement;
  test.each<[string, { answer?: unknown; failure?: string }, string, string]>([
    [
      "a running worker keeps the screen",
      { answer: { ok: true, message: "Worker is running" } },
      "runner",
      "Worker is running",
    ],
    [
      "a stopped worker opens the settings",
      { answer: { ok: false, message: "Worker is not running" } },
      "settings",
      "Worker is not running",
    ],
    [
      "a failed check opens the settings",
      { failure: "Failed to lock worker state" },
      "settings",
      "Worker status unknown — click to check",
    ],
  ])("%s", async (_, outcome, screenKey, tooltip) => {
    await mount();
    expect(brand().title).toBe("Worker status unknown — click to check");
    if (outcome.failure) bridge.failures.set("worker_status", outcome.failure);
    else bridge.answers.set("worker_status", outcome.answer);
    fireEvent.click(brand());
    await waitFor(() => expect(bridge.callsOf("worker_status")).toHaveLength(1));
    await waitFor(() => expect(useShellStore.getState().activeNav).toBe(screenKey));
    expect(brand().title).toBe(tooltip);
  });
});

test("the active profile is written back whenever it changes to a profile", async () => {
  bridge.answers.set("get_active_profile_id", "p7");
  await mount();
  await waitFor(() => expect(bridge.callsOf("set_active_profile")).toEqual([{ id: "p7" }]));
  act(() => useShellStore.getState().patch({ activeProfileId: null }));
  act(() => useShellStore.getState().patch({ activeProfileId: "p8" }));
  expect(bridge.callsOf("set_active_profile")).toEqual([{ id: "p7" }, { id: "p8" }]);
});

test("the language switch re-renders the shell at once", async () => {
  await mount();
  fireEvent.click(nav("settings"));
  await waitFor(() => expect(document.querySelector('[data-tab="appearance"]')).not.toBeNull());
  fireEvent.click(document.querySelector('[data-tab="appearance"]')!);
  fireEvent.click(document.querySelector('[data-locale="vi"]')!);
  expect(nav("dashboard").textContent).toContain("Tổng quan");
  expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Cài đặt");
  expect(document.documentElement.lang).toBe("vi");
});

test("the Overview's workflow figure is the number of flows the Workflows screen lists, read when it opens", async () => {
  const summary = (id: string) => ({ id, title: null, description: null, tags: [], inputs: [] });
  // workflow definitions do not count: the figure follows the flow list, internal flows left out
  bridge.answers.set("list_workflows", [{ id: "w1" }, { id: "w2" }, { id: "w3" }, { id: "w4" }, { id: "w5" }]);
  bridge.answers.set("list_flow_files", [summary("a"), summary("b"), summary("diag-probe"), summary("c")]);
  await mount();
  const figure = () => {
    const stat = [...document.querySelectorAll(".dash-stat")].find(
      (el) => el.querySelector(".dash-stat-label")?.textContent === "Workflows",
    );
    return stat?.querySelector(".dash-stat-value")?.textContent ?? null;
  };
  fireEvent.click(nav("dashboard"));
  await waitFor(() => expect(figure()).toBe("3"));
  // a flow added since (an install, an import) counts the next time the Overview opens
  bridge.answers.set("list_flow_files", [
    summary("a"),
    summary("b"),
    summary("diag-probe"),
    summary("c"),
    summary("d"),
  ]);
  fireEvent.click(nav("runner"));
  fireEvent.click(nav("dashboard"));
  await waitFor(() => expect(figure()).toBe("4"));
});
