// The flow canvas: node cards, group headers and boxes on the node-graph widget, in live, preview and replay modes.
import {
  createContext,
  useCallback,
  useContext,
  useEffect,
  useMemo,
  useRef,
  useSyncExternalStore,
  type KeyboardEvent,
  type MouseEvent,
} from "react";
import {
  Background,
  BackgroundVariant,
  Controls,
  Handle,
  MiniMap,
  Position,
  ReactFlow,
  ReactFlowProvider,
  useReactFlow,
  type Node,
  type NodeChange,
  type NodeProps,
} from "@xyflow/react";
import "@xyflow/react/dist/style.css";
import "./runner.css";
import {
  nodeStateKey,
  runnerStore,
  runToAvailable,
  shownIter,
  shownKey,
  type NodeRunState,
  type NodeStateChange,
} from "./runnerStore";
import { useRunnerStore } from "./useRunnerStore";
import {
  groupAggregateState,
  type CanvasEdge,
  type CanvasNode,
  type GroupBoxData,
  type WorkflowGroupData,
  type WorkflowNodeData,
} from "./canvasElements";
import { nodeCategory, nodeIcon } from "./nodeTypes";
import { iconGlyph } from "./iconGlyph";
import { imageDataUrl } from "./outputFormat";

export interface ReplayRecord {
  nstate: Readonly<Record<string, NodeRunState>>;
  screenshots: Readonly<Record<string, string>>;
  selectedKey: string | null;
  onSelect: (nodeId: string, iter: number | null) => void;
}

export interface RunnerCanvasContextValue {
  preview: boolean;
  replay: ReplayRecord | null;
}

export const RunnerCanvasContext = createContext<RunnerCanvasContextValue>({ preview: false, replay: null });

const CARD_W = 340;
const HEADER_MID = 32;
/** The smallest zoom a canvas opens at: a 13 px card label reads at about 10 px, a card's 22 px run-to button keeps
 * 16 px; a flow too large for the area at that zoom shows its start, and the rest is a pan away. */
export const OPENING_MIN_ZOOM = 0.75;
const LIVE_FIT = { padding: 0.2, minZoom: OPENING_MIN_ZOOM, maxZoom: 0.9 };
/** The live view's fit: the whole flow, centred, within the fit's zoom; a flow too tall for it shows its start. */
const LIVE_VIEW = { margin: 24, minZoom: LIVE_FIT.minZoom, maxZoom: LIVE_FIT.maxZoom, gutter: 48 };
const FOLLOW_ZOOM = { min: 0.6, max: 0.85, duration: 500 };
// The gutters keep the opening view clear of the zoom buttons at the left edge (15 px or, in the preview, 4 px in).
const PREVIEW_FIT = { margin: 24, minZoom: OPENING_MIN_ZOOM, maxZoom: 1, gutter: 38 };
// What a box moved right for the gutter keeps free at the area's right edge.
const RIGHT_KEEP = 4;
const COUNT_FIT_DELAY_MS = 50;
// Animated moves go straight: the default fly-to zooms out mid-flight, and a follow that starts then would keep
// that dip as its zoom.
const STRAIGHT = "linear" as const;
const MINIMAP_COLORS: Record<string, string> = { done: "#3B6D11", running: "#185FA5", error: "#A32D2D" };

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));
// A click handler at canvas level makes the widget hand the pointer to the elements; the cards act themselves.
const ignoreNodeClick = () => undefined;

/** The state of a key by the mode's state source: the replay's, none in preview, else the store's. */
function useStateSource(): (key: string) => NodeRunState {
  const { preview, replay } = useContext(RunnerCanvasContext);
  const nstate = useRunnerStore((s) => s.nstate);
  const drawnIter = useRunnerStore((s) => s.drawnIter);
  const version = useRunnerStore((s) => s.nstateVersion);
  return useCallback(
    // a member's bare id shows its loop iteration in live mode
    (key: string) =>
      replay ? (replay.nstate[key] ?? "idle") : preview ? "idle" : (nstate[shownKey(drawnIter, key, null)] ?? "idle"),
    // the maps change in place; the version marks each change
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [replay, preview, nstate, drawnIter, version],
  );
}

const noLabelChanges = () => () => undefined;

function RunToButton({ data }: { data: WorkflowNodeData }) {
  const labels = data.runToLabels;
  const text = useSyncExternalStore(labels ? labels.subscribe : noLabelChanges, () =>
    labels ? labels.text(data.nodeId, data.iter) : data.runToText,
  );
  const press = (e: MouseEvent) => {
    e.stopPropagation();
    data.onRunTo(data.nodeId, data.iter);
  };
  return (
    <button type="button" className="rnv-runto nodrag" title={text} aria-label={text} onClick={press}>
      <span className="material-symbols-outlined">play_arrow</span>
    </button>
  );
}

/** One node card. */
export function NodeCard({ data }: NodeProps<Node<WorkflowNodeData, "workflowNode">>) {
  const { preview, replay } = useContext(RunnerCanvasContext);
  const key = nodeStateKey(data.nodeId, data.iter);
  // A loop body node shows the iteration it is drawn in (its own key otherwise).
  const liveIter = useRunnerStore((s) => shownIter(s.drawnIter, data.nodeId, data.iter));
  const liveKey = nodeStateKey(data.nodeId, liveIter);
  const storeState = useRunnerStore((s) => s.nstate[liveKey] ?? "idle");
  const storeShot = useRunnerStore((s) => s.screenshots[liveKey]);
  const showScreenshots = useRunnerStore((s) => s.showScreenshots);
  const storeSelected = useRunnerStore((s) => s.selectedNodeId === data.nodeId && s.selectedIter === liveIter);
  const canRunTo = useRunnerStore(runToAvailable);

  const state: NodeRunState = replay ? (replay.nstate[key] ?? "idle") : preview ? "idle" : storeState;
  const shot = replay ? replay.screenshots[key] : preview ? undefined : storeShot ? imageDataUrl(storeShot) : undefined;
  const selected = replay ? replay.selectedKey === key : preview ? false : storeSelected;
  // A stopped node keeps its stopped look when selected: the selection halo would read as still running.
  const stateClass =
    data.isRunTarget && !preview && !replay
      ? "state-run-target"
      : selected && state !== "stopped"
        ? "state-active"
        : `state-${state}`;
  const showThumb = !preview && !!shot && (!!replay || showScreenshots);
  const icon = nodeIcon(data.nodeType, data.icon) ?? "play_circle";

  const select = () => {
    if (preview) return;
    if (replay) replay.onSelect(data.nodeId, data.iter);
    else runnerStore.getState().selectNode(data.nodeId, liveIter);
  };
  const onKey = (e: KeyboardEvent) => {
    if (e.key === "Enter") select();
  };
  const openShot = (e: MouseEvent) => {
    e.stopPropagation();
    if (shot) runnerStore.getState().openLightbox(shot);
  };

  return (
    <div
      className={`rnv-card ${stateClass}${preview ? " is-preview" : ""} cat-${nodeCategory(data.nodeType)}`}
      data-state={state}
      onClick={preview ? undefined : select}
      onKeyDown={preview ? undefined : onKey}
      tabIndex={preview ? undefined : 0}
      role={preview ? undefined : "button"}
    >
      <Handle type="target" position={Position.Top} isConnectable={false} className="rnv-handle" />
      <span className="rnv-card-bar" />
      <div className="rnv-card-row">
        <span className="rnv-card-icon">
          <span className="material-symbols-outlined">{icon}</span>
        </span>
        <div className="rnv-card-body">
          <div className="rnv-card-label" title={data.label}>
            {data.label}
          </div>
          <div className="rnv-card-type">{data.nodeType}</div>
        </div>
        <div className="rnv-card-side">
          <span className={`rnv-dot dot-${state}`} />
          {!preview && !replay && canRunTo && <RunToButton data={data} />}
        </div>
      </div>
      {showThumb && (
        <div className="rnv-card-thumb" onClick={openShot}>
          <img src={shot} alt="" draggable={false} />
        </div>
      )}
      <Handle type="source" position={Position.Bottom} isConnectable={false} className="rnv-handle" />
    </div>
  );
}

/** A group header that folds and unfolds its group. */
export function GroupHeader({ data }: NodeProps<Node<WorkflowGroupData, "workflowGroup">>) {
  const { preview } = useContext(RunnerCanvasContext);
  const stateOf = useStateSource();
  const state = groupAggregateState(data.childNodeIds, stateOf);
  const toggle = () => data.onToggle(data.groupId);
  const onKey = (e: KeyboardEvent) => {
    if (e.key === "Enter") toggle();
  };
  const stop = (e: MouseEvent | KeyboardEvent) => e.stopPropagation();
  return (
    <div
      className={`rnv-grp state-${state} ${data.collapsed ? "is-collapsed" : "is-open"}${preview ? " is-preview" : ""}`}
      onClick={toggle}
      onKeyDown={onKey}
      tabIndex={0}
      role="button"
      title={data.collapsed ? "Mở rộng nhóm" : "Thu gọn nhóm"}
    >
      <Handle type="target" position={Position.Top} isConnectable={false} className="rnv-handle" />
      {preview && (
        <span className="rnv-grp-grip rnv-grp-drag" title="Kéo để di chuyển cả nhóm" onClick={stop} onKeyDown={stop}>
          <span className="material-symbols-outlined">{iconGlyph("drag_indicator")}</span>
        </span>
      )}
      <span className="rnv-grp-icon">
        <span className="material-symbols-outlined">{iconGlyph(data.icon || "folder")}</span>
      </span>
      <div className="rnv-grp-body">
        <div className="rnv-grp-label">{data.label}</div>
        {data.subtitle && <div className="rnv-grp-sub">{data.subtitle}</div>}
      </div>
      <span className="rnv-grp-count">{data.childCount}</span>
      <span className="material-symbols-outlined rnv-grp-chev">{iconGlyph("expand_more")}</span>
      <Handle type="source" position={Position.Bottom} isConnectable={false} className="rnv-handle" />
    </div>
  );
}

/** The box behind an expanded group's header and members. */
export function GroupBox({ data }: NodeProps<Node<GroupBoxData, "groupBox">>) {
  const stateOf = useStateSource();
  const state = groupAggregateState(data.childNodeIds, stateOf);
  return <div className={`rnv-grp-box state-${state}`} style={{ width: data.width, height: data.height }} />;
}

export const RUNNER_NODE_TYPES = { workflowNode: NodeCard, workflowGroup: GroupHeader, groupBox: GroupBox };

const DEFAULT_EDGE_OPTIONS = { type: "straight", markerEnd: { type: "arrowclosed" as const, width: 10, height: 10 } };

/** The view of all elements in preview: centred, top-aligned when too tall; null when there is nothing to fit. A
 * box that centred would reach into the left `gutter` moves right, as far as the area's right edge allows. */
export function previewViewport(
  nodes: ReadonlyArray<{
    position: { x: number; y: number };
    measured?: { width?: number; height?: number };
    data?: Record<string, unknown>;
  }>,
  area: { width: number; height: number },
  bounds: { margin: number; minZoom: number; maxZoom: number; gutter?: number } = PREVIEW_FIT,
): { x: number; y: number; zoom: number } | null {
  if (nodes.length === 0 || area.width <= 0 || area.height <= 0) return null;
  let left = Infinity;
  let top = Infinity;
  let right = -Infinity;
  let bottom = -Infinity;
  for (const n of nodes) {
    const dataW = typeof n.data?.width === "number" ? (n.data.width as number) : undefined;
    const dataH = typeof n.data?.height === "number" ? (n.data.height as number) : undefined;
    const w = n.measured?.width ?? dataW ?? CARD_W;
    const h = n.measured?.height ?? dataH ?? 64;
    left = Math.min(left, n.position.x);
    top = Math.min(top, n.position.y);
    right = Math.max(right, n.position.x + w);
    bottom = Math.max(bottom, n.position.y + h);
  }
  const bw = right - left;
  const bh = bottom - top;
  if (!(bw > 0) || !(bh > 0)) return null;
  const m2 = 2 * bounds.margin;
  const zoom = clamp(Math.min((area.width - m2) / bw, (area.height - m2) / bh), bounds.minZoom, bounds.maxZoom);
  const centred = (area.width - bw * zoom) / 2 - left * zoom;
  const clear = Math.min(bounds.gutter ?? 0, area.width - bw * zoom - RIGHT_KEEP) - left * zoom;
  const x = Math.max(centred, clear);
  const y = bh * zoom + m2 <= area.height ? (area.height - bh * zoom) / 2 - top * zoom : bounds.margin - top * zoom;
  return { x, y, zoom };
}

/** The key that a state change started running, or null. */
export function newlyRunningKey(change: NodeStateChange | null): string | null {
  return change !== null && change.state === "running" && change.was !== "running" ? change.key : null;
}

interface CanvasProps {
  nodes: CanvasNode[];
  edges: CanvasEdge[];
  draggable: boolean;
  onNodesChange?: (changes: NodeChange<CanvasNode>[]) => void;
}

function RunnerCanvas({ nodes, edges, draggable, onNodesChange }: CanvasProps) {
  const { preview, replay } = useContext(RunnerCanvasContext);
  const flow = useReactFlow<CanvasNode, CanvasEdge>();
  const wrapRef = useRef<HTMLDivElement>(null);
  const frame = useRef<number | null>(null);
  const lastCount = useRef(0);
  const liveStates = useRunnerStore((s) => s.nstate);
  const liveVersion = useRunnerStore((s) => s.nstateVersion);

  const fit = useCallback(
    (duration: number) => {
      const el = wrapRef.current;
      if (!el) return;
      const area = { width: el.clientWidth, height: el.clientHeight };
      if (preview) {
        const view = previewViewport(flow.getNodes(), area);
        if (view) void flow.setViewport(view);
        return;
      }
      const view = previewViewport(flow.getNodes(), area, LIVE_VIEW);
      if (view) void flow.setViewport(view, { duration, interpolate: STRAIGHT });
    },
    [flow, preview],
  );

  const count = nodes.length;
  const countRef = useRef(count);
  countRef.current = count;

  useEffect(() => {
    const el = wrapRef.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => {
      if (el.clientWidth === 0 || el.clientHeight === 0 || countRef.current === 0) return;
      if (frame.current !== null) cancelAnimationFrame(frame.current);
      frame.current = requestAnimationFrame(() => {
        frame.current = null;
        fit(200);
      });
    });
    observer.observe(el);
    return () => {
      observer.disconnect();
      if (frame.current !== null) cancelAnimationFrame(frame.current);
      frame.current = null;
    };
  }, [fit]);

  useEffect(() => {
    if (count === 0 || count === lastCount.current) return;
    lastCount.current = count;
    const timer = setTimeout(() => fit(300), COUNT_FIT_DELAY_MS);
    return () => clearTimeout(timer);
  }, [count, fit]);

  useEffect(() => {
    if (replay) return;
    let before = runnerStore.getState().lastStateChange;
    return runnerStore.subscribe((s) => {
      if (s.lastStateChange === before) return;
      before = s.lastStateChange;
      const key = newlyRunningKey(s.lastStateChange);
      if (key === null) return;
      const node = flow.getNode(key);
      if (!node || node.type !== "workflowNode") return;
      const zoom = clamp(flow.getZoom(), FOLLOW_ZOOM.min, FOLLOW_ZOOM.max);
      void flow.setCenter(node.position.x + CARD_W / 2, node.position.y + HEADER_MID, {
        zoom,
        duration: FOLLOW_ZOOM.duration,
        interpolate: STRAIGHT,
      });
    });
  }, [flow, replay]);

  const minimapColor = useCallback(
    (n: Node) => {
      if (n.type !== "workflowNode") return "transparent";
      const d = n.data as WorkflowNodeData;
      const state = replay
        ? replay.nstate[nodeStateKey(d.nodeId, d.iter)]
        : liveStates[shownKey(runnerStore.getState().drawnIter, d.nodeId, d.iter)];
      return (state && MINIMAP_COLORS[state]) || "#9ca3a0";
    },
    // the map changes in place; its version marks each change
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [replay, liveStates, liveVersion],
  );

  return (
    <div ref={wrapRef} className={`runner-cv-wrap${preview ? " runner-cv-wrap--preview" : ""}`}>
      <ReactFlow<CanvasNode, CanvasEdge>
        nodes={nodes}
        edges={edges}
        nodeTypes={RUNNER_NODE_TYPES}
        defaultEdgeOptions={DEFAULT_EDGE_OPTIONS}
        minZoom={0.15}
        maxZoom={2.5}
        panOnScroll
        zoomOnScroll={false}
        zoomOnDoubleClick={false}
        panActivationKeyCode="Space"
        nodesConnectable={false}
        elementsSelectable={false}
        nodesDraggable={draggable}
        nodesFocusable={false}
        edgesFocusable={false}
        onNodesChange={onNodesChange}
        onNodeClick={ignoreNodeClick}
        fitView={!preview}
        fitViewOptions={LIVE_FIT}
        proOptions={{ hideAttribution: true }}
      >
        <Background variant={BackgroundVariant.Dots} gap={20} size={1} color="#d6d8dc" style={{ opacity: 0.55 }} />
        <Controls showInteractive={false} />
        {!preview && (
          <MiniMap pannable zoomable nodeStrokeWidth={0} maskColor="rgba(0,0,0,0.15)" nodeColor={minimapColor} />
        )}
      </ReactFlow>
    </div>
  );
}

export interface RunnerCanvasProviderProps {
  nodes: CanvasNode[];
  edges: CanvasEdge[];
  preview?: boolean;
  replay?: ReplayRecord | null;
  draggable?: boolean;
  onNodesChange?: (changes: NodeChange<CanvasNode>[]) => void;
}

/** The canvas with its context: live by default, `preview` for the still diagram, `replay` for a recorded run. */
export function RunnerCanvasProvider({
  nodes,
  edges,
  preview = false,
  replay = null,
  draggable = false,
  onNodesChange,
}: RunnerCanvasProviderProps) {
  const value = useMemo(() => ({ preview, replay }), [preview, replay]);
  return (
    <RunnerCanvasContext.Provider value={value}>
      <ReactFlowProvider>
        <RunnerCanvas nodes={nodes} edges={edges} draggable={draggable} onNodesChange={onNodesChange} />
      </ReactFlowProvider>
    </RunnerCanvasContext.Provider>
  );
}
