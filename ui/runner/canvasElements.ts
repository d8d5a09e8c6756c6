// Canvas elements of the column layout: cards, group headers, group boxes, and edges styled by node states.
import type { Edge, Node } from "@xyflow/react";
import type { NodeRunState } from "./runnerStore";
import { nodeStateKey } from "./runnerStore";
import { CANVAS_LAYOUT, type BranchKind, type GroupBox, type LayoutEdge, type PositionedEntry } from "./canvasLayout";

export type CanvasKind = "workflowNode" | "workflowGroup" | "groupBox";

/** Run-to labels that change while the card stays: the live canvas's, which move with every node that finishes. */
export interface RunToLabels {
  subscribe(listener: () => void): () => void;
  text(nodeId: string, iter: number | null): string;
}

export interface WorkflowNodeData extends Record<string, unknown> {
  nodeId: string;
  nodeType: string;
  label: string;
  iter: number | null;
  icon?: string;
  isLoopChild: boolean;
  isRunTarget: boolean;
  onRunTo: (nodeId: string, iter: number | null) => void;
  /** The run-to label; with `runToLabels` only the label when the card was made, the live one is theirs. */
  runToText: string;
  runToLabels?: RunToLabels;
}

export interface WorkflowGroupData extends Record<string, unknown> {
  groupId: string;
  label: string;
  subtitle?: string;
  childCount: number;
  collapsed: boolean;
  childNodeIds: string[];
  icon: string;
  onToggle: (groupId: string) => void;
}

export interface GroupBoxData extends Record<string, unknown> {
  groupId: string;
  childNodeIds: string[];
  width: number;
  height: number;
}

export type CanvasNode =
  Node<WorkflowNodeData, "workflowNode"> | Node<WorkflowGroupData, "workflowGroup"> | Node<GroupBoxData, "groupBox">;
export type CanvasEdge = Edge<{ branchKind?: BranchKind }>;

export interface EdgeLook {
  color: string;
  width: number;
  opacity?: number;
  animated: boolean;
  dimmed: boolean;
}

const isActive = (s: NodeRunState) => s === "done" || s === "running";

/** The look of an edge from the states of its two ends. */
export function edgeLook(branchKind: BranchKind | undefined, source: NodeRunState, target: NodeRunState): EdgeLook {
  const branch = branchKind !== undefined;
  const animatedBranch = branch && target === "running";
  if (branch && isActive(source) && !isActive(target)) {
    return { color: "#d7dbe0", width: 1.25, opacity: 0.55, animated: animatedBranch, dimmed: true };
  }
  if (branchKind === "yes") return { color: "#16a34a", width: 2, animated: animatedBranch, dimmed: false };
  if (branchKind === "no") return { color: "#dc2626", width: 2, animated: animatedBranch, dimmed: false };
  if (source === "done" && target === "done") return { color: "#9ec27a", width: 1.5, animated: false, dimmed: false };
  if ((source === "done" && target === "running") || source === "running") {
    return { color: "#185FA5", width: 1.5, animated: true, dimmed: false };
  }
  return { color: "#9aa4b2", width: 1.5, animated: false, dimmed: false };
}

export interface CanvasElements {
  nodes: CanvasNode[];
  edges: CanvasEdge[];
}

/** The styled edge of the layout edge at index `i`. */
export function toCanvasEdge(e: LayoutEdge, i: number, nstate: Readonly<Record<string, NodeRunState>>): CanvasEdge {
  const look = edgeLook(e.branchKind, nstate[e.from] ?? "idle", nstate[e.to] ?? "idle");
  const branch = e.branchKind !== undefined;
  const style: Record<string, string | number> = { stroke: look.color, strokeWidth: look.width };
  if (look.opacity !== undefined) style.opacity = look.opacity;
  const edge: CanvasEdge = {
    id: `e_${i}_${e.from}_${e.to}`,
    source: e.from,
    target: e.to,
    type: branch ? "smoothstep" : "straight",
    animated: look.animated,
    zIndex: 1,
    style,
    markerEnd: { type: "arrowclosed", color: look.color, width: branch ? 13 : 11, height: branch ? 13 : 11 },
  };
  if (branch) {
    edge.data = { branchKind: e.branchKind };
    edge.label = e.branchKind === "yes" ? "YES" : "NO";
    edge.labelStyle = {
      fontSize: 10,
      fontWeight: 800,
      letterSpacing: 0.6,
      fill: look.dimmed ? "#9ca3af" : "#ffffff",
    };
    edge.labelBgStyle = look.dimmed ? { fill: "#ffffff", fillOpacity: 0.9 } : { fill: look.color };
    edge.labelBgPadding = [6, 5];
    edge.labelBgBorderRadius = 10;
  }
  return edge;
}

/** The styled edges of the layout edges whose two ends are drawn. */
export function toCanvasEdges(
  edges: readonly LayoutEdge[],
  nstate: Readonly<Record<string, NodeRunState>>,
  ids: ReadonlySet<string>,
): CanvasEdge[] {
  const out: CanvasEdge[] = [];
  edges.forEach((e, i) => {
    if (ids.has(e.from) && ids.has(e.to)) out.push(toCanvasEdge(e, i, nstate));
  });
  return out;
}

/** The canvas nodes (boxes, headers, cards) of a positioned list. */
export function toCanvasNodes(
  positioned: readonly PositionedEntry[],
  onRunTo: (nodeId: string, iter: number | null) => void,
  getRunToText: (nodeId: string, iter: number | null) => string,
  runTargetId: string | null,
  runTargetIter: number | null,
  groupBoxes: readonly GroupBox[],
  onToggle: (groupId: string) => void,
): CanvasNode[] {
  const nodes: CanvasNode[] = [];
  for (const b of groupBoxes) {
    nodes.push({
      id: `box_${b.groupId}`,
      type: "groupBox",
      position: { x: b.x, y: b.y },
      data: { groupId: b.groupId, childNodeIds: b.childNodeIds, width: b.width, height: b.height },
      draggable: false,
      selectable: false,
      connectable: false,
      zIndex: 0,
      initialWidth: b.width,
      initialHeight: b.height,
    });
  }
  for (const entry of positioned) {
    const n = entry.node;
    if (n.isGroupHeader) {
      const data: WorkflowGroupData = {
        groupId: n.id,
        label: n.label,
        childCount: n.groupChildCount ?? 0,
        collapsed: n.groupCollapsed ?? false,
        childNodeIds: n.groupChildIds ?? [],
        icon: n.icon ?? "folder",
        onToggle,
      };
      if (n.groupSubtitle !== undefined) data.subtitle = n.groupSubtitle;
      nodes.push({
        id: n.id,
        type: "workflowGroup",
        position: { x: entry.x, y: entry.y },
        data,
        draggable: false,
        connectable: false,
        zIndex: 3,
        initialWidth: CANVAS_LAYOUT.NODE_WIDTH,
        initialHeight: entry.height,
      });
      continue;
    }
    const data: WorkflowNodeData = {
      nodeId: n.id,
      nodeType: n.type,
      label: n.label,
      iter: entry.iter,
      isLoopChild: n.isLoopChild ?? false,
      isRunTarget: n.id === runTargetId && entry.iter === runTargetIter,
      onRunTo,
      runToText: getRunToText(n.id, entry.iter),
    };
    if (n.icon !== undefined) data.icon = n.icon;
    // Sizes known before the widget measures the cards (the minimap and the first fit use them).
    nodes.push({
      id: n.id,
      type: "workflowNode",
      position: { x: entry.x, y: entry.y },
      data,
      draggable: false,
      connectable: false,
      zIndex: 2,
      initialWidth: CANVAS_LAYOUT.NODE_WIDTH,
      initialHeight: entry.height,
    });
  }
  return nodes;
}

/** Canvas nodes and edges of the column layout, styled by the node states. */
export function toCanvasElements(
  positioned: readonly PositionedEntry[],
  edges: readonly LayoutEdge[],
  onRunTo: (nodeId: string, iter: number | null) => void,
  getRunToText: (nodeId: string, iter: number | null) => string,
  runTargetId: string | null,
  runTargetIter: number | null,
  nstate: Readonly<Record<string, NodeRunState>>,
  groupBoxes: readonly GroupBox[],
  onToggle: (groupId: string) => void,
): CanvasElements {
  const nodes = toCanvasNodes(positioned, onRunTo, getRunToText, runTargetId, runTargetIter, groupBoxes, onToggle);
  const ids = new Set(nodes.map((n) => n.id));
  return { nodes, edges: toCanvasEdges(edges, nstate, ids) };
}

/** The aggregate state of a group over its members' states. */
export function groupAggregateState(childIds: readonly string[], stateOf: (key: string) => NodeRunState): NodeRunState {
  if (childIds.length === 0) return "idle";
  const states = childIds.map((id) => stateOf(nodeStateKey(id, null)));
  if (states.includes("error")) return "error";
  if (states.includes("running")) return "running";
  if (states.every((s) => s === "done")) return "done";
  return states.includes("stopped") ? "stopped" : "idle";
}
