import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, removeFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { useLocaleStore } from "../shell/i18n/locale";
import { resetWorkerClientForTest } from "../shell/workerClient";
import { runnerStore } from "../runner/runnerStore";
import type { ExecutionStreamEvent } from "../shell/workerRoutes";

// The run-notification stream is driven by the test.
const streamHandlers = new Set<(e: ExecutionStreamEvent) => void>();
vi.mock("../shell/executionStream", () => ({
  useExecutionStream: (handler: (e: ExecutionStreamEvent) => void) => {
    streamHandlers.add(handler);
    return "open";
  },
}));
const notify = (e: ExecutionStreamEvent) => streamHandlers.forEach((h) => h(e));

import { RunnerPage } from "./RunnerPage";
import { allowLoadedMachine } from "../test/patience";

allowLoadedMachine();

class NoResize {
  observe() {}
  unobserve() {}
  disconnect() {}
}

const FLOW_FILE = {
  id: "shop-a",
  nodes: [
    { id: "open", type: "goto" },
    { id: "read", type: "extract" },
  ],
};
const FLOWS = [{ id: "shop-a", title: "Shop A", modifiedAt: 1, inputs: [{ name: "query", default: "x" }] }];

let bridge: FakeBridge;
beforeEach(() => {
  streamHandlers.clear();
  vi.stubGlobal("ResizeObserver", NoResize);
  Element.prototype.scrollIntoView = () => undefined;
  useLocaleStore.setState({ locale: "en" });
  resetWorkerClientForTest();
  localStorage.clear();
  runnerStore.getState().reset();
  runnerStore.getState().setFlowJson(null);
  bridge = installFakeBridge({
    list_flow_files: FLOWS,
    list_profiles: [{ id: "p1", name: "Main", browserType: "chrome-cdp", headlessOverride: true }],
    load_flow_file: FLOW_FILE,
    run_workflow_json: (a: Record<string, unknown>) => a.runId,
    signal_workflow_run: null,
  });
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  removeFakeBridge();
});

describe("hand-overs", () => {
  it("Run in the catalogue starts the run at once with the form's choices; the input panel stays closed", async () => {
    render(<RunnerPage />);
    fireEvent.click(await screen.findByText("Shop A"));
    await waitFor(() => expect((document.getElementById("fp-input-query") as HTMLTextAreaElement).value).toBe("x"));
    fireEvent.click(document.querySelector(".fp-run-btn")!);
    await waitFor(() => expect(bridge.callsOf("run_workflow_json")).toHaveLength(1));
    expect(bridge.callsOf("run_workflow_json")[0]).toMatchObject({
      flowJson: FLOW_FILE,
      inputVars: { query: "x" },
      profileId: "p1",
      headlessOverride: true,
      keepTab: false,
    });
    await waitFor(() => expect(document.querySelector(".runner-left-panel")?.classList.contains("hidden")).toBe(true));
    expect(runnerStore.getState().running).toBe(true);
  });

  it("a re-run starts on the recorded profile and values, not headless, without keeping the tab, and is consumed", async () => {
    const consumed = vi.fn();
    render(
      <RunnerPage
        pendingRerun={{ flowJson: FLOW_FILE, vars: { query: "again" }, profileId: "p9" }}
        onRerunConsumed={consumed}
      />,
    );
    await waitFor(() => expect(bridge.callsOf("run_workflow_json")).toHaveLength(1));
    expect(bridge.callsOf("run_workflow_json")[0]).toMatchObject({
      inputVars: { query: "again" },
      profileId: "p9",
      headlessOverride: false,
      keepTab: false,
    });
    expect(consumed).toHaveBeenCalledTimes(1);
    expect(document.querySelectorAll(".runner-left-panel .fp-input-field")).toHaveLength(0);
  });

  it("a flow handed over by the shell opens without running and without Back", async () => {
    render(<RunnerPage flowJson={FLOW_FILE} />);
    await waitFor(() => expect(document.querySelector(".runner-toolbar")).not.toBeNull());
    expect(bridge.callsOf("run_workflow_json")).toHaveLength(0);
    expect(document.querySelector('[title="Back to flow list"]')).toBeNull();
  });

  it("the toolbar's Run all toggles the panel; the panel's Run All runs with its values", async () => {
    render(<RunnerPage pendingRerun={{ flowJson: FLOW_FILE, vars: { query: "v" }, profileId: "p1" }} />);
    await waitFor(() => expect(bridge.callsOf("run_workflow_json")).toHaveLength(1));
    act(() => {
      runnerStore.getState().setRunning(false);
      runnerStore.getState().setStatus("done");
    });
    const toolbarRun = document.querySelector(".runner-toolbar .runner-btn.primary") as HTMLButtonElement;
    fireEvent.click(toolbarRun);
    const panel = document.querySelector(".runner-left-panel")!;
    expect(panel.classList.contains("hidden")).toBe(false);
    fireEvent.click(toolbarRun);
    expect(panel.classList.contains("hidden")).toBe(true);
    fireEvent.click(toolbarRun);
    await screen.findByText("Main");
    fireEvent.click(document.querySelector(".runner-left-run-btn")!);
    expect(panel.classList.contains("hidden")).toBe(true);
    await waitFor(() => expect(bridge.callsOf("run_workflow_json")).toHaveLength(2));
    const [first, second] = bridge.callsOf("run_workflow_json");
    expect(second).toMatchObject({ inputVars: { query: "v" }, profileId: "p1" });
    expect(second.runId).not.toBe(first.runId);
  });
});

describe("refresh after runs", () => {
  it("a burst of run_finished notifications gives one quiet listing 400 ms after the last", async () => {
    render(<RunnerPage />);
    await screen.findByText("Shop A");
    expect(bridge.callsOf("list_flow_files")).toHaveLength(1);
    // The clock is the test's from here: the quiet time is counted, not waited for.
    vi.useFakeTimers();
    try {
      const wait = (ms: number) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));
      for (let i = 0; i < 10; i++) {
        act(() => notify({ type: "run_finished", flow_id: "shop-a" }));
        await wait(30);
      }
      act(() => notify({ type: "run_created" }));
      await wait(369); // 399 ms after the last run_finished
      expect(bridge.callsOf("list_flow_files")).toHaveLength(1);
      await wait(1);
      expect(bridge.callsOf("list_flow_files")).toHaveLength(2);
      await wait(2000);
      expect(bridge.callsOf("list_flow_files")).toHaveLength(2);
      expect(document.querySelector(".flow-picker-skeleton")).toBeNull();
    } finally {
      vi.useRealTimers();
    }
  });
});
