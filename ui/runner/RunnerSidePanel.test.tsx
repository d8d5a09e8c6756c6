import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { RunnerSidePanel, ApiUsageTab, LogTab, DetailTab } from "./RunnerSidePanel";
import { OutputField } from "./OutputViews";
import { RunDialogs } from "./RunDialogs";
import { runnerStore } from "./runnerStore";
import { buildCanvasLayout } from "./canvasLayout";
import { RunStreams } from "./runEvents";
import type { RunControlContext } from "./runControls";
import { allowLoadedMachine } from "../test/patience";

allowLoadedMachine();

function freshStore() {
  const s = runnerStore.getState();
  s.reset();
  s.setFlowJson(null);
  s.setShowScreenshots(true);
  s.closeLightbox();
}

const { positioned: QUEUE } = buildCanvasLayout(
  {
    nodes: [
      {
        id: "open",
        type: "goto",
        params: { url: "https://a.example/", script: "s".repeat(81), list: Array(30).fill("abc") },
      },
      { id: "b" },
    ],
  },
  true,
  new Set(),
  new Set(),
);

const panel = (over: Partial<Parameters<typeof RunnerSidePanel>[0]> = {}) => (
  <RunnerSidePanel
    queue={QUEUE}
    onRunTo={vi.fn()}
    getRunToText={() => "Run this node"}
    open
    onToggle={vi.fn()}
    {...over}
  />
);

beforeEach(() => {
  freshStore();
  window.__CORVANE__ = { invoke: vi.fn(() => Promise.reject("no back end")), listen: () => () => undefined };
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  delete window.__CORVANE__;
});

describe("side panel", () => {
  it("switches to Output when a run ends with output, and keeps Detail when chosen afterwards", () => {
    render(panel());
    act(() => {
      runnerStore.getState().setFlowOutput({ answer: "yes" });
      runnerStore.getState().setStatus("done");
    });
    // the tab is shown and marked; the mark, not the word, carries the success colour's class
    const output = screen.getByRole("tab", { selected: true });
    expect(output.textContent).toBe("Output ·");
    expect(output.querySelector(".runner-tab-mark")?.textContent).toBe(" ·");
    expect(screen.getByText("✓ Completed")).toBeTruthy();
    fireEvent.click(screen.getByText("Detail"));
    expect(screen.getByText("Click a node to see details")).toBeTruthy();
    act(() => runnerStore.getState().selectNode("b", null));
    expect(screen.queryByText("✓ Completed")).toBeTruthy(); // the output repeats under Detail once the run ended
    expect(screen.getByRole("tab", { selected: true }).textContent).toBe("Detail");
  });

  it("shows Node not found for a node selected with an iteration outside the queue", () => {
    runnerStore.getState().selectNode("open", 2);
    render(<DetailTab queue={QUEUE} onRunTo={vi.fn()} getRunToText={() => "x"} />);
    expect(screen.getByText("Node not found")).toBeTruthy();
  });

  it("Detail: long parameters get a View button and are shortened; outputs wait for the node to finish", () => {
    runnerStore.getState().selectNode("open", null);
    runnerStore.getState().setNodeState("open", null, "running");
    runnerStore.getState().setNodeDetail("open", null, { output: { title: '{"t": 1}' } });
    const onRunTo = vi.fn();
    const { container } = render(<DetailTab queue={QUEUE} onRunTo={onRunTo} getRunToText={() => "Run this node"} />);
    expect(screen.getAllByText(/^View /).map((b) => b.textContent)).toEqual(["View script"]);
    const json = container.querySelector(".runner-detail-json")!.textContent!;
    expect(json).toContain(`"${"s".repeat(60)}…"`);
    expect(json).toContain(`"${Array(30).fill("abc").join(",").slice(0, 60)}…"`);
    expect(screen.queryByText("Output")).toBeNull();
    act(() => runnerStore.getState().setNodeState("open", null, "done"));
    expect(screen.getByText("Output")).toBeTruthy();
    expect(container.querySelectorAll(".runner-detail-json")[1].textContent).toContain('"t": 1');
    // offered only while the worker holds the run: in progress, or ended with its tab kept
    const run = () => screen.getByText("Run this node").closest("button")!;
    expect(run().disabled).toBe(true);
    act(() => {
      runnerStore.getState().setRunId("run_1");
      runnerStore.getState().setRunKeepsTab(true);
    });
    fireEvent.click(run());
    expect(onRunTo).toHaveBeenCalledWith("open", null);
    fireEvent.click(screen.getByText("View script"));
    expect(screen.getByText("✕ Close")).toBeTruthy();
  });

  it("the log follows its newest entry, also at its limit of 200", () => {
    const scroll = vi.fn();
    Element.prototype.scrollIntoView = scroll;
    for (let i = 0; i < 200; i++) runnerStore.getState().addLog({ type: "info", message: `m${i}` });
    render(<LogTab />);
    const before = scroll.mock.calls.length;
    act(() => runnerStore.getState().addLog({ type: "node_error", message: "last" }));
    expect(runnerStore.getState().logs).toHaveLength(200);
    expect(scroll.mock.calls.length).toBe(before + 1);
    expect(screen.getByText("last").className).toContain("is-error");
  });
});

describe("API tab", () => {
  it("without image inputs has two sections; quotes in values cannot leave the shell word", () => {
    const { container } = render(
      <ApiUsageTab
        flowId="shop"
        inputDefs={[
          { name: "q", typeName: "text", default: "it's'; rm -rf ~ #" },
          { name: "n", typeName: "number" },
        ]}
        inputValues={{}}
        profileId="p1"
      />,
    );
    const blocks = [...container.querySelectorAll("pre.api-code")].map((p) => p.textContent!);
    expect(blocks).toHaveLength(2);
    expect(blocks[0]).toBe(
      [
        'curl -X POST "http://127.0.0.1:3890/run/shop" \\',
        '  -H "Content-Type: application/json" \\',
        `  -d '{\n  "profile_id": "p1",\n  "vars": {\n    "q": "it'\\''s'\\''; rm -rf ~ #",\n    "n": 0\n  }\n}'`,
      ].join("\n"),
    );
    expect(blocks[1]).toBe(
      `http://127.0.0.1:3890/run/shop?profile_id=p1&q=${encodeURIComponent("it's'; rm -rf ~ #")}&n=0`,
    );
  });

  it("with an image input adds the multi-image and upload sections; empty inputs give the bare address", async () => {
    window.__CORVANE__!.invoke = vi.fn(() => Promise.resolve({ baseUrl: "http://127.0.0.1:4000" }));
    const { container } = render(
      <ApiUsageTab flowId="f" inputDefs={[{ name: "pic", typeName: "image" }]} inputValues={{}} profileId={null} />,
    );
    await act(async () => undefined);
    const blocks = [...container.querySelectorAll("pre.api-code")].map((p) => p.textContent!);
    expect(blocks).toHaveLength(4);
    expect(blocks[1]).toContain('"pic": [\n      "https://example.com/image1.jpg"');
    expect(blocks[2]).toBe('curl -X POST "http://127.0.0.1:4000/upload" \\\n  -F "file=@/path/to/image.jpg"');
    cleanup();
    const bare = render(<ApiUsageTab flowId="f" inputDefs={[]} inputValues={{}} profileId={null} />);
    await act(async () => undefined);
    const pres = [...bare.container.querySelectorAll("pre.api-code")].map((p) => p.textContent!);
    expect(pres[0]).toContain("-d '{}'");
    expect(pres[1]).toBe("http://127.0.0.1:4000/run/f");
  });
});

describe("output values", () => {
  it("shows a missing value as (empty) without a copy button, and copies text for 2 seconds", async () => {
    const { container } = render(<OutputField label="none" value={undefined} />);
    expect(screen.getByText("(empty)")).toBeTruthy();
    expect(container.querySelector(".runner-output-copy")).toBeNull();
    cleanup();
    vi.useFakeTimers();
    const writeText = vi.fn(() => Promise.resolve());
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    render(<OutputField label="n" value={42} />);
    await act(async () => fireEvent.click(screen.getByText("Copy")));
    expect(writeText).toHaveBeenCalledWith("42");
    expect(screen.getByText("✓ Copied")).toBeTruthy();
    act(() => vi.advanceTimersByTime(2000));
    expect(screen.getByText("Copy")).toBeTruthy();
  });

  it("opens links of outputs only for http and https", async () => {
    const invoke = vi.fn(() => Promise.resolve(null));
    window.__CORVANE__!.invoke = invoke;
    render(<OutputField label="u" value="go https://a.example/x or javascript:alert(1)" />);
    const links = screen.getAllByRole("link");
    expect(links.map((a) => a.getAttribute("href"))).toEqual(["https://a.example/x"]);
    await act(async () => fireEvent.click(links[0]));
    expect(invoke).toHaveBeenCalledWith("plugin:opener|open_url", { url: "https://a.example/x" });
  });
});

describe("run dialogs", () => {
  it("a failed confirmation keeps the login dialog; a pause without run id just closes", async () => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    const signal = vi.fn(() => Promise.reject("refused"));
    const ctx: RunControlContext = {
      store: runnerStore,
      api: { runAll: vi.fn(), stop: vi.fn(), signal },
      streams: new RunStreams(),
    };
    runnerStore.getState().setRunId("run_1");
    runnerStore.getState().showLoginModal({ platform: "Shop" });
    render(<RunDialogs ctx={ctx} />);
    expect(screen.getByText("Please log in to continue.")).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByText("Done — Continue")));
    expect(signal).toHaveBeenCalledWith("run_1", "confirm_login");
    expect(screen.getByText("Login Required")).toBeTruthy();
    act(() => {
      runnerStore.getState().hideLoginModal();
      runnerStore.getState().setRunId(null);
      runnerStore.getState().showHumanPause("Solve the puzzle");
    });
    await act(async () => fireEvent.click(screen.getByText("Continue")));
    expect(screen.queryByText("Paused")).toBeNull();
  });
});
