import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { resetFeedbackForTest, useFeedbackStore } from "../feedback/feedbackStore";
import { useEngineStore } from "../profiles/engines";
import { lookup, useLocaleStore } from "../shell/i18n/locale";
import { resetWorkerClientForTest } from "../shell/workerClient";
import { installFakeBridge, removeFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { OnboardingAgentStep } from "./AgentStep";
import { OnboardingDemoStep } from "./DemoStep";
import { OnboardingEngineStep } from "./EngineStep";
import { installSizeText, installTimeText } from "./installProgress";
import { OnboardingWizard } from "./OnboardingWizard";
import { resetOnboardingForTest, useOnboardingStore } from "./onboardingStore";
import { sampleAnswer } from "./SampleFlowStep";
import { runFlowSync } from "./syncRun";
import { ErrorWithFeedback } from "./wizardParts";

const en = (key: string, params?: Record<string, unknown>) => lookup("en", key, params);
const store = () => useOnboardingStore.getState();
let bridge: FakeBridge;

beforeEach(() => {
  useLocaleStore.setState({ locale: "en" });
  localStorage.clear();
  resetOnboardingForTest();
  resetFeedbackForTest();
  resetWorkerClientForTest();
  useEngineStore.setState({ statuses: {} });
  bridge = installFakeBridge({ get_worker_base_url: "http://127.0.0.1:9", get_worker_token: "tok" });
});
afterEach(() => {
  cleanup();
  removeFakeBridge();
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

/** A fetch answering each worker path from a table: a status and a body, or a function of the request. */
function stubWorker(
  routes: Record<string, (init: RequestInit) => { status?: number; body: unknown } | Promise<never>>,
) {
  const fn = vi.fn(async (url: string, init: RequestInit = {}) => {
    const path = new URL(url).pathname;
    const route = routes[path];
    if (!route) throw new TypeError("Failed to fetch");
    const { status = 200, body } = await route(init);
    return new Response(typeof body === "string" ? body : JSON.stringify(body), { status });
  });
  vi.stubGlobal("fetch", fn);
  return fn;
}

describe("install progress texts", () => {
  const start = 1_000_000;
  test.each([
    ["25 % after 30 s: 90 s left, two minutes", { pct: 25 }, 30_000, "about 2 min left"],
    ["50 % after 20 s: under a minute", { pct: 50 }, 20_000, "under 1 min left"],
    ["50 % after 60 s: a minute is not under a minute", { pct: 50 }, 60_000, "about 1 min left"],
    ["5 % is enough", { pct: 5 }, 1_000, "under 1 min left"],
    ["4 % shows no time", { pct: 4 }, 30_000, ""],
    ["no pct shows no time", { downloaded_mb: 3 }, 30_000, ""],
    ["indeterminate with elapsed_sec", { indeterminate: true, pct: 50, elapsed_sec: 12 }, 30_000, "12s elapsed"],
    ["indeterminate without elapsed_sec", { indeterminate: true }, 30_000, ""],
  ])("%s", (_name, record, elapsed, text) => {
    expect(installTimeText(record, start, start + elapsed, en)).toBe(text);
  });

  test("no start time: no time left", () => {
    expect(installTimeText({ pct: 50 }, null, 5_000, en)).toBe("");
  });

  test.each([
    [{ downloaded_mb: 87.5, total_mb: 350 }, "87.5 / 350 MB"],
    [{ downloaded_mb: 12 }, "12 MB downloaded"],
    [{ total_mb: 350 }, ""],
    [null, ""],
  ])("size of %j", (record, text) => {
    expect(installSizeText(record, en)).toBe(text);
  });
});

describe("synchronous flow run", () => {
  test.each([
    ["2xx with ok", 200, { ok: true, output: { title: "T" } }, { ok: true, output: { title: "T" } }],
    ["2xx with ok and no output", 200, { ok: true }, { ok: true, output: {} }],
    ["2xx with ok false", 200, { ok: false, error: "selector gone" }, { ok: false, error: "selector gone" }],
    ["2xx with ok false and no error", 200, { ok: false }, { ok: false, error: "HTTP 200" }],
    ["an HTTP error with a body error", 409, { error: "Profile is busy" }, { ok: false, error: "Profile is busy" }],
    ["an HTTP error without one", 502, "bad gateway", { ok: false, error: "HTTP 502" }],
  ])("%s", async (_name, status, body, outcome) => {
    stubWorker({ "/runner/run-flow/f/sync": () => ({ status, body }) });
    expect(await runFlowSync("f", {}, 1_000)).toEqual(outcome);
  });

  test("one POST with the token and JSON type; an unreadable 2xx answer fails", async () => {
    const fetch = stubWorker({ "/runner/run-flow/f/sync": () => ({ body: "not json" }) });
    const outcome = await runFlowSync("f", { profile_id: "p" }, 1_000);
    expect(outcome.ok).toBe(false);
    expect(fetch).toHaveBeenCalledTimes(1);
    const init = fetch.mock.calls[0][1] as RequestInit;
    expect(init.headers).toMatchObject({ "Content-Type": "application/json", "x-corvane-worker-token": "tok" });
    expect(init.body).toBe('{"profile_id":"p"}');
  });

  test("the step's limit aborts a run that does not answer", async () => {
    vi.useFakeTimers();
    vi.stubGlobal(
      "fetch",
      vi.fn(
        (_url: string, init: RequestInit) =>
          new Promise((_resolve, reject) => init.signal!.addEventListener("abort", () => reject(new Error("aborted")))),
      ),
    );
    const pending = runFlowSync("f", {}, 60_000);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(await pending).toEqual({ ok: false, error: "timed out after 60000 ms" });
  });
});

test.each([
  [{ response: "hi" }, "hi"],
  [{ response: "hi", error_code: "not_authenticated" }, null],
  [{ error_code: "not_authenticated" }, null],
  [{}, null],
  [null, null],
])("the sample answer of %j is %j", (result, answer) => {
  expect(sampleAnswer(result)).toBe(answer);
});

describe("wizard frame", () => {
  test("a completed wizard renders nothing and calls onDone at mount; replay shows it and Finish calls onDone again", async () => {
    useOnboardingStore.setState({ completed: true });
    const onDone = vi.fn();
    const { container } = render(<OnboardingWizard onDone={onDone} />);
    expect(container.querySelector(".ob-shell")).toBeNull();
    expect(onDone).toHaveBeenCalledTimes(1);
    act(() => store().enterReplayMode());
    expect(container.querySelector(".ob-step-indicator")!.textContent).toBe("Step 1 of 8");
    act(() => useOnboardingStore.setState({ step: 8 }));
    fireEvent.click(container.querySelector(".ob-btn-finish")!);
    expect(container.querySelector(".ob-shell")).toBeNull();
    expect(store()).toMatchObject({ completed: true, replayMode: false, step: 1 });
    expect(onDone).toHaveBeenCalledTimes(2);
  });

  test("a stored profile resumes at the browser test with segments before it done", () => {
    stubWorker({});
    useOnboardingStore.setState({ profileId: "p1" });
    const { container } = render(<OnboardingWizard onDone={() => undefined} />);
    expect(store().step).toBe(4);
    const segs = [...container.querySelectorAll(".ob-progress-seg")].map((s) =>
      s.className.replace("ob-progress-seg", "").trim(),
    );
    expect(segs).toEqual(["done", "done", "done", "current", "", "", "", ""]);
  });

  test("a step scrolled down opens the one Back leads to at its top", () => {
    useOnboardingStore.setState({ step: 8 });
    const { container } = render(<OnboardingWizard onDone={() => undefined} />);
    const content = container.querySelector(".ob-content") as HTMLElement;
    content.scrollTop = 120;
    act(() => store().back());
    expect(store().step).toBe(7);
    expect(content.scrollTop).toBe(0);
  });

  test("the error line's button opens feedback with the message", () => {
    render(<ErrorWithFeedback message="Engine install failed: disk full" />);
    fireEvent.click(screen.getByText("Report a problem"));
    expect(useFeedbackStore.getState()).toMatchObject({ isOpen: true, prefill: "Engine install failed: disk full" });
  });
});

describe("engine step", () => {
  function installStream(lines: string[]) {
    return () => ({ body: lines.map((l) => l + "\n").join("") });
  }

  test("an engine already installed: Checking… and disabled until the check says ready, then Next", async () => {
    let answer: (v: { body: unknown }) => void = () => undefined;
    const checked = new Promise<{ body: unknown }>((resolve) => (answer = resolve));
    stubWorker({ "/engine/test-connection": () => checked as Promise<never> });
    useOnboardingStore.setState({ step: 2 });
    render(<OnboardingEngineStep />);
    const primary = () => document.querySelector(".ob-btn-primary") as HTMLButtonElement;
    expect(primary().textContent).toBe("Checking…arrow_forward");
    expect(primary().disabled).toBe(true);
    answer({ body: { ok: true } });
    await waitFor(() => expect(primary().textContent).toBe("Nextarrow_forward"));
    expect(document.querySelector(".ob-engine-chip")!.textContent).toBe("Ready");
    fireEvent.click(primary());
    expect(store().step).toBe(3);
  });

  test("a failed install shows its text with the report button, the engine offline and Try again", async () => {
    stubWorker({
      "/engine/test-connection": () => ({ body: { ok: false } }),
      "/engine/install": installStream([
        '{"stage":"download","pct":30}',
        '{"stage":"done","ok":false,"message":"disk full"}',
      ]),
    });
    useOnboardingStore.setState({ step: 2 });
    render(<OnboardingEngineStep />);
    const primary = () => document.querySelector(".ob-btn-primary") as HTMLButtonElement;
    await waitFor(() => expect(primary().textContent).toBe("Download and install enginearrow_forward"));
    expect(document.querySelector(".ob-btn-skip")!.textContent).toBe("Set up later");
    fireEvent.click(primary());
    await screen.findByText("Engine install failed: disk full");
    expect(useEngineStore.getState().statuses.cloak).toBe("offline");
    expect(primary().textContent).toBe("Try againarrow_forward");
    expect(document.querySelector(".ob-btn-skip")!.textContent).toBe("Skip this step");
    expect(store().step).toBe(2);
  });
});

describe("browser test step", () => {
  test("a profile that no longer exists resets the whole wizard", async () => {
    stubWorker({});
    bridge.failures.set("open_profile_browser", "Profile not found: p1");
    useOnboardingStore.setState({ step: 4, profileId: "p1", completed: false });
    render(<OnboardingDemoStep />);
    fireEvent.click(document.querySelector(".ob-demo-run")!);
    await waitFor(() => expect(store()).toMatchObject({ step: 1, profileId: null }));
  });

  test("a stored tab searches again without opening the browser; the focus request's refusal is ignored", async () => {
    const fetch = stubWorker({
      "/runner/run-flow/test-browser-search/sync": () => ({ body: { ok: true, output: { title: "Results" } } }),
    });
    bridge.failures.set("plugin:window|set_focus", "not allowed");
    useOnboardingStore.setState({ step: 4, profileId: "p1", tabId: "tab-1" });
    render(<OnboardingDemoStep />);
    fireEvent.click(document.querySelector(".ob-demo-run")!);
    await waitFor(() => expect(document.querySelector(".ob-result-title")?.textContent).toBe("Results"));
    expect(document.querySelector(".ob-result-url")!.textContent).toBe("—");
    expect(bridge.callsOf("open_profile_browser")).toEqual([]);
    expect(JSON.parse((fetch.mock.calls[0][1] as RequestInit).body as string)).toEqual({
      profile_id: "p1",
      vars: { query: "zodedaz" },
    });
    await waitFor(() => expect(bridge.callsOf("plugin:window|set_focus").length).toBe(1));
    expect((document.querySelector(".ob-btn-primary") as HTMLButtonElement).disabled).toBe(false);
  });
});

describe("agent step", () => {
  const agents = (registered: boolean) => ({
    agents: [
      { name: "claude", installed: true, registered, registrable: true, method: "" },
      { name: "codex", installed: false, registered: false, registrable: true, method: "" },
    ],
  });

  test("connections go on with Connect, not by showing the step; the first agent call after setup verifies it", async () => {
    let registered = false;
    let at = 5;
    bridge.answers.set("get_mcp_enabled", false);
    bridge.answers.set("set_mcp_enabled", true);
    bridge.answers.set("mcp_agent_status", () => agents(registered));
    bridge.answers.set("mcp_agent_setup", () => {
      registered = true;
      at = 7;
      return { ok: true, results: [{ ok: true }] };
    });
    bridge.answers.set("mcp_agent_last_seen", () => ({ at }));
    render(<OnboardingAgentStep />);
    await waitFor(() => expect(document.querySelector(".ob-agent-connect")).not.toBeNull());
    expect(document.querySelectorAll(".ob-agent-row").length).toBe(1);
    expect(bridge.callsOf("set_mcp_enabled")).toEqual([]);

    vi.useFakeTimers();
    fireEvent.click(document.querySelector(".ob-agent-connect")!);
    await act(async () => vi.advanceTimersByTimeAsync(0));
    expect(bridge.callsOf("set_mcp_enabled")).toEqual([{ enabled: true }]);
    expect(bridge.callsOf("mcp_agent_setup")).toEqual([{ agent: "claude" }]);
    expect(screen.getByText("Waiting for the first call from your agent…")).toBeTruthy();
    const looks = () => bridge.callsOf("mcp_agent_last_seen").length;
    const afterSetup = looks();
    await act(async () => vi.advanceTimersByTimeAsync(4_000));
    expect(looks()).toBe(afterSetup + 2);
    expect(document.querySelector(".ob-agent-verified")).toBeNull();
    at = 9;
    await act(async () => vi.advanceTimersByTimeAsync(2_000));
    expect(document.querySelector(".ob-agent-verified")).not.toBeNull();
    await act(async () => vi.advanceTimersByTimeAsync(10_000));
    expect(looks()).toBe(afterSetup + 3);
  });

  test("a setup that its first result calls failed shows that text and does not wait", async () => {
    bridge.answers.set("get_mcp_enabled", true);
    bridge.answers.set("mcp_agent_status", agents(false));
    bridge.answers.set("mcp_agent_setup", { ok: true, results: [{ ok: false, error: "config is read-only" }] });
    render(<OnboardingAgentStep />);
    await waitFor(() => expect(document.querySelector(".ob-agent-connect")).not.toBeNull());
    fireEvent.click(document.querySelector(".ob-agent-connect")!);
    await screen.findByText("config is read-only");
    expect(bridge.callsOf("mcp_agent_last_seen")).toEqual([]);
    expect(bridge.callsOf("set_mcp_enabled")).toEqual([]);
  });

  test("an agent registered before the step shows Connected and the restart note, with no polling", async () => {
    bridge.answers.set("get_mcp_enabled", true);
    bridge.answers.set("mcp_agent_status", agents(true));
    bridge.answers.set("mcp_agent_last_seen", { at: 1 });
    render(<OnboardingAgentStep />);
    await screen.findByText("Connected");
    expect(screen.getByText(en("ob.step6agent.restartNote"))).toBeTruthy();
    expect(bridge.callsOf("mcp_agent_last_seen")).toEqual([]);
  });
});
