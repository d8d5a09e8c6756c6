import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { ReactFlowProvider, type NodeProps } from "@xyflow/react";
import type { ReactElement } from "react";
import {
  GroupHeader,
  NodeCard,
  RunnerCanvasContext,
  newlyRunningKey,
  OPENING_MIN_ZOOM,
  previewViewport,
  type ReplayRecord,
} from "./RunnerCanvas";
import type { WorkflowGroupData, WorkflowNodeData } from "./canvasElements";
import { runnerStore } from "./runnerStore";
import { iconGlyph } from "./iconGlyph";
import { allowLoadedMachine } from "../test/patience";

allowLoadedMachine();

function freshStore() {
  const s = runnerStore.getState();
  s.reset();
  s.setShowScreenshots(true);
  s.closeLightbox();
}

const cardData = (over: Partial<WorkflowNodeData> = {}): WorkflowNodeData => ({
  nodeId: "a",
  nodeType: "click",
  label: "Click it",
  iter: null,
  isLoopChild: false,
  isRunTarget: false,
  onRunTo: vi.fn(),
  runToText: "Run this node",
  ...over,
});

function inMode(ui: ReactElement, mode: { preview?: boolean; replay?: ReplayRecord | null } = {}) {
  return render(
    <ReactFlowProvider>
      <RunnerCanvasContext.Provider value={{ preview: mode.preview ?? false, replay: mode.replay ?? null }}>
        {ui}
      </RunnerCanvasContext.Provider>
    </ReactFlowProvider>,
  );
}

const card = (data: WorkflowNodeData) => <NodeCard {...({ id: data.nodeId, data } as unknown as NodeProps<never>)} />;
const header = (data: WorkflowGroupData) => (
  <GroupHeader {...({ id: data.groupId, data } as unknown as NodeProps<never>)} />
);
const cardEl = (c: HTMLElement) => c.querySelector(".rnv-card") as HTMLElement;

describe("node cards by mode", () => {
  beforeEach(freshStore);
  afterEach(cleanup);

  it("live: state and thumbnail from the store; the thumbnail opens full-size without selecting", () => {
    runnerStore.getState().setNodeState("a", null, "running");
    runnerStore.getState().setScreenshot("a", null, "SHOT");
    const { container } = inMode(card(cardData()));
    expect(cardEl(container).className).toContain("state-running");
    fireEvent.click(container.querySelector(".rnv-card-thumb")!);
    expect(runnerStore.getState().lightboxSrc).toBe("data:image/jpeg;base64,SHOT");
    expect(runnerStore.getState().selectedNodeId).toBeNull();
    fireEvent.click(cardEl(container));
    expect(runnerStore.getState()).toMatchObject({ selectedNodeId: "a", selectedIter: null });
  });

  it("live: a selected run target shows the run-target look; the play button runs without selecting", () => {
    const data = cardData({ isRunTarget: true });
    runnerStore.getState().selectNode("a", null);
    const { container } = inMode(card(data));
    expect(cardEl(container).className).toContain("state-run-target");
    act(() => runnerStore.getState().selectNode(null, null));
    // no run the worker holds: no play button
    expect(screen.queryByTitle("Run this node")).toBeNull();
    act(() => {
      runnerStore.getState().setRunId("run_1");
      runnerStore.getState().setRunning(true);
    });
    fireEvent.click(screen.getByTitle("Run this node"));
    expect(data.onRunTo).toHaveBeenCalledWith("a", null);
    expect(runnerStore.getState().selectedNodeId).toBeNull();
  });

  it("live with screenshots off shows no thumbnail; replay keeps its own", () => {
    runnerStore.getState().setScreenshot("a", null, "SHOT");
    runnerStore.getState().setShowScreenshots(false);
    const live = inMode(card(cardData()));
    expect(live.container.querySelector(".rnv-card-thumb")).toBeNull();
    cleanup();
    const replay: ReplayRecord = {
      nstate: { a: "done" },
      screenshots: { a: "/shots/a.jpg" },
      selectedKey: "a",
      onSelect: vi.fn(),
    };
    const { container } = inMode(card(cardData()), { replay });
    expect(container.querySelector(".rnv-card-thumb img")!.getAttribute("src")).toBe("/shots/a.jpg");
    expect(cardEl(container).className).toContain("state-active");
    expect(container.querySelector(".rnv-runto")).toBeNull();
    fireEvent.click(cardEl(container));
    expect(replay.onSelect).toHaveBeenCalledWith("a", null);
  });

  it("preview: drawn idle, without thumbnail, taking no clicks", () => {
    runnerStore.getState().setNodeState("a", null, "running");
    runnerStore.getState().setScreenshot("a", null, "SHOT");
    const { container } = inMode(card(cardData()), { preview: true });
    expect(cardEl(container).className).toContain("state-idle");
    expect(container.querySelector(".rnv-card-thumb")).toBeNull();
    fireEvent.click(cardEl(container));
    expect(runnerStore.getState().selectedNodeId).toBeNull();
  });
});

describe("group headers", () => {
  beforeEach(freshStore);
  afterEach(cleanup);
  const data = (over: Partial<WorkflowGroupData> = {}): WorkflowGroupData => ({
    groupId: "g",
    label: "Login",
    childCount: 2,
    collapsed: false,
    childNodeIds: ["b", "c"],
    icon: "folder",
    onToggle: vi.fn(),
    ...over,
  });

  it("aggregates the replay states, whatever the store holds", () => {
    runnerStore.getState().setNodeState("b", null, "error");
    const replay: ReplayRecord = {
      nstate: { b: "done", c: "done" },
      screenshots: {},
      selectedKey: null,
      onSelect: vi.fn(),
    };
    const { container } = inMode(header(data()), { replay });
    expect(container.querySelector(".rnv-grp")!.className).toContain("state-done");
  });

  it("toggles on press and says which way in its tooltip; an unknown icon is drawn as play_circle", () => {
    const d = data({ collapsed: true, icon: "no_such_icon" });
    inMode(header(d));
    fireEvent.click(screen.getByTitle("Mở rộng nhóm"));
    expect(d.onToggle).toHaveBeenCalledWith("g");
    expect(screen.getByText("play_circle")).toBeTruthy();
    expect(iconGlyph("file_upload")).toBe("upload");
  });
});

describe("canvas view helpers", () => {
  it.each([
    [{ key: "b", state: "running", was: "idle" }, "b"],
    [{ key: "s_1", state: "running", was: "done" }, "s_1"],
    [{ key: "a", state: "running", was: "running" }, null],
    [{ key: "a", state: "done", was: "running" }, null],
    [null, null],
  ] as const)("newly running of %j is %s", (change, key) => {
    expect(newlyRunningKey(change)).toBe(key);
  });

  it("fits the preview: centred when it fits, top-aligned when too tall, unchanged when empty", () => {
    const nodes = [{ position: { x: 0, y: 0 } }, { position: { x: 0, y: 100 }, data: { width: 340, height: 64 } }];
    expect(previewViewport(nodes, { width: 800, height: 600 })).toEqual({
      x: (800 - 340) / 2,
      y: (600 - 164) / 2,
      zoom: 1,
    });
    const tall = [{ position: { x: 0, y: 0 } }, { position: { x: 0, y: 5000 } }];
    const view = previewViewport(tall, { width: 800, height: 600 })!;
    // never below the smallest opening zoom, where a 13 px label still reads at 9 px or more: the top shows
    expect(view.zoom).toBe(OPENING_MIN_ZOOM);
    expect(13 * view.zoom).toBeGreaterThanOrEqual(9);
    expect(view.y).toBe(24);
    // a narrow area: the column moves right, clear of the zoom buttons, as far as the right edge allows
    const column = [{ position: { x: 100, y: 0 } }, { position: { x: 100, y: 900 } }];
    expect(previewViewport(column, { width: 320, height: 372 })!.x).toBe(38 - 100 * OPENING_MIN_ZOOM);
    expect(previewViewport(column, { width: 294, height: 372 })!.x).toBe(294 - 4 - 440 * OPENING_MIN_ZOOM);
    expect(previewViewport(column, { width: 600, height: 372 })!.x).toBe((600 - 340 * 0.75) / 2 - 75);
    expect(previewViewport([], { width: 800, height: 600 })).toBeNull();
    expect(previewViewport(nodes, { width: 0, height: 600 })).toBeNull();
    // the live view's bounds: the same fit, capped lower
    expect(previewViewport(nodes, { width: 800, height: 600 }, { margin: 24, minZoom: 0.77, maxZoom: 0.9 })?.zoom).toBe(
      0.9,
    );
  });
});
