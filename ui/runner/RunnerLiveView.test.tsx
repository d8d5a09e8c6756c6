import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { RunnerLiveView } from "./RunnerLiveView";
import { runnerStore } from "./runnerStore";
import { allowLoadedMachine } from "../test/patience";

allowLoadedMachine();

class NoResize {
  observe() {}
  unobserve() {}
  disconnect() {}
}

const FLOW = {
  id: "loop-and-login",
  nodes: [
    { id: "open", type: "goto", label: "Open shop" },
    { id: "check", type: "condition", params: { if_true: "login", if_false: "done" } },
    { id: "login", type: "click", group: "auth" },
    { id: "done", type: "return" },
  ],
  groups: [{ id: "auth", label: "Sign in" }],
};

let pushEvent: (payload: unknown) => void = () => undefined;
const invoke = vi.fn((_cmd: string, _args?: Record<string, unknown>) => Promise.resolve(null as unknown));

beforeAll(() => {
  globalThis.ResizeObserver = NoResize as unknown as typeof ResizeObserver;
  Element.prototype.scrollIntoView = () => undefined;
  window.__CORVANE__ = {
    invoke,
    listen: (event, handler) => {
      if (event === "runner-event") pushEvent = handler;
      return () => undefined;
    },
  };
});
afterEach(cleanup);

const card = (id: string) => document.querySelector(`.react-flow__node[data-id="${id}"] .rnv-card`) as HTMLElement;

describe("live run view", () => {
  it("follows a run from Run all to its output, and a card runs to its node", async () => {
    runnerStore.getState().setFlowJson(FLOW);
    render(<RunnerLiveView runOptions={{ keepTab: true }} />);
    expect(card("open")).toBeTruthy();
    expect(document.querySelector('.react-flow__node[data-id="auth"] .rnv-grp')).toBeTruthy();

    await act(async () => fireEvent.click(screen.getByTitle("Run all nodes")));
    const [cmd, args] = invoke.mock.calls[0];
    expect(cmd).toBe("run_workflow_json");
    const runId = args!.runId as string;
    expect(args).toMatchObject({
      flowJson: FLOW,
      inputVars: null,
      profileId: null,
      headlessOverride: null,
      keepTab: true,
    });
    expect(screen.getByText("Running")).toBeTruthy();

    const events = [
      { type: "flow_start", run_id: runId },
      { type: "node_start", node_id: "open" },
      { type: "screenshot", node_id: "open", data: "SHOT", url: "https://shop.example/" },
      { type: "node_done", node_id: "open", output: { title: "Shop" } },
      { type: "node_start", node_id: "check" },
      { type: "login_required", platform: "Shop" },
    ];
    act(() => events.forEach((e) => pushEvent(e)));
    expect(card("open").className).toContain("state-done");
    expect(card("check").className).toContain("state-active");
    expect(screen.getByText("Login Required")).toBeTruthy();

    await act(async () => fireEvent.click(screen.getByText("Done — Continue")));
    expect(invoke).toHaveBeenLastCalledWith("signal_workflow_run", { runId, signal: "confirm_login" });
    act(() => {
      pushEvent({ type: "node_done", node_id: "check" });
      pushEvent({ type: "flow_output", output: { price: "9.99" } });
      pushEvent({ type: "flow_done", success: true });
      pushEvent({ type: "flow_stream_end" });
    });
    expect(screen.getByText("Done")).toBeTruthy();
    expect(screen.getByRole("tab", { name: "Output ·" })).toBeTruthy();
    expect(screen.getByText("9.99")).toBeTruthy();

    fireEvent.click(screen.getByText("Log"));
    expect(screen.getByText("[flow_done]")).toBeTruthy();

    const runTo = card("login").querySelector(".rnv-runto") as HTMLElement;
    expect(runTo.title).toBe("Run 2 nodes to here");
    await act(async () => fireEvent.click(runTo));
    expect(invoke).toHaveBeenLastCalledWith("signal_workflow_run", { runId, signal: "run_from:auth:stop:login" });
  });
});
