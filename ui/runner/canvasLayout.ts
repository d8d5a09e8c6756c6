// Column layout of a flow: the positioned list of cards and group headers, the edges and the group boxes.
import type { FlowGroup, FlowJson, FlowNode } from "./runnerStore";

export const CANVAS_LAYOUT = {
  OFFSET_X: 60,
  OFFSET_Y: 40,
  NODE_WIDTH: 340,
  NODE_HEADER_H: 64,
  NODE_THUMB_H: 80,
  NODE_FOOTER_H: 0,
  V_GAP: 26,
  GROUP_HEADER_H: 60,
  GROUP_PAD: 16,
  CHILD_GAP: 16,
  CHILD_INDENT: 18,
} as const;

export interface PositionedNode {
  id: string;
  type: string;
  label: string;
  icon?: string;
  params?: Record<string, unknown>;
  isGroupHeader?: boolean;
  groupSubtitle?: string;
  groupChildCount?: number;
  groupChildIds?: string[];
  groupCollapsed?: boolean;
  isLoopChild?: boolean;
}

export interface PositionedEntry {
  node: PositionedNode;
  iter: number | null;
  x: number;
  y: number;
  height: number;
}

export type BranchKind = "yes" | "no";

export interface LayoutEdge {
  from: string;
  to: string;
  label?: BranchKind;
  branchKind?: BranchKind;
}

export interface GroupBox {
  groupId: string;
  childNodeIds: string[];
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface CanvasLayout {
  positioned: PositionedEntry[];
  edges: LayoutEdge[];
  groupBoxes: GroupBox[];
}

/** Height of a node's card: the header, plus the thumbnail when screenshots are on and the node has one. */
export function nodeRowHeight(
  key: string,
  showScreenshots: boolean,
  screenshotKeys: Pick<ReadonlySet<string>, "has">,
): number {
  const base = CANVAS_LAYOUT.NODE_HEADER_H + CANVAS_LAYOUT.NODE_FOOTER_H;
  return showScreenshots && screenshotKeys.has(key) ? base + CANVAS_LAYOUT.NODE_THUMB_H : base;
}

const given = (v: unknown): v is string => typeof v === "string" && v !== "";

function nodeEntry(node: FlowNode, x: number, y: number, height: number, loopChild: boolean): PositionedEntry {
  const type = typeof node.type === "string" ? node.type : "";
  const positioned: PositionedNode = { id: node.id, type, label: given(node.label) ? node.label : type };
  if (given(node.icon)) positioned.icon = node.icon;
  if (node.params && typeof node.params === "object") positioned.params = node.params;
  if (loopChild) positioned.isLoopChild = true;
  return { node: positioned, iter: null, x, y, height };
}

/** Lays out a flow as a column; pure in its inputs. */
export function buildCanvasLayout(
  flow: FlowJson | null | undefined,
  showScreenshots: boolean,
  collapsedGroups: ReadonlySet<string>,
  screenshotKeys: ReadonlySet<string>,
): CanvasLayout {
  const L = CANVAS_LAYOUT;
  const positioned: PositionedEntry[] = [];
  const edges: LayoutEdge[] = [];
  const groupBoxes: GroupBox[] = [];
  const nodes: FlowNode[] = Array.isArray(flow?.nodes)
    ? (flow!.nodes as FlowNode[]).filter((n) => n && given(n.id))
    : [];
  if (nodes.length === 0) return { positioned, edges, groupBoxes };

  const groupDefs = new Map<string, FlowGroup>();
  for (const g of Array.isArray(flow?.groups) ? flow!.groups! : [])
    if (g && given(g.id) && !groupDefs.has(g.id)) groupDefs.set(g.id, g);

  const groupOf = (i: number) => (given(nodes[i].group) ? (nodes[i].group as string) : null);
  const startsRun = (i: number) => groupOf(i) !== null && (i === 0 || groupOf(i - 1) !== groupOf(i));
  const firstIndex = new Map<string, number>();
  nodes.forEach((n, i) => {
    if (!firstIndex.has(n.id)) firstIndex.set(n.id, i);
  });
  const resolve = (id: string) => {
    const i = firstIndex.get(id);
    return i !== undefined && startsRun(i) ? (groupOf(i) as string) : id;
  };
  const entryId = (i: number) => (startsRun(i) ? (groupOf(i) as string) : nodes[i].id);
  const successor = (i: number): string | null => {
    if (given(nodes[i].next)) return resolve(nodes[i].next as string);
    return i + 1 < nodes.length ? entryId(i + 1) : null;
  };
  const branchEdges = (from: string, node: FlowNode) => {
    const params = node.params as Record<string, unknown>;
    if (given(params.if_true)) edges.push({ from, to: resolve(params.if_true), label: "yes", branchKind: "yes" });
    if (given(params.if_false)) edges.push({ from, to: resolve(params.if_false), label: "no", branchKind: "no" });
  };
  const isCondition = (n: FlowNode) => n.type === "condition" && !!n.params && typeof n.params === "object";

  let y: number = L.OFFSET_Y;
  let i = 0;
  while (i < nodes.length) {
    const node = nodes[i];
    const group = groupOf(i);
    if (group === null) {
      const height = nodeRowHeight(node.id, showScreenshots, screenshotKeys);
      positioned.push(nodeEntry(node, L.OFFSET_X, y, height, false));
      if (node.type === "return") {
        // a return ends the flow
      } else if (isCondition(node)) {
        branchEdges(node.id, node);
      } else {
        const next = successor(i);
        if (next !== null && next !== node.id) edges.push({ from: node.id, to: next });
      }
      y += height + L.V_GAP;
      i += 1;
      continue;
    }

    let end = i;
    while (end + 1 < nodes.length && groupOf(end + 1) === group) end += 1;
    const members = nodes.slice(i, end + 1);
    const def = groupDefs.get(group);
    const collapsed = collapsedGroups.has(group);
    const header: PositionedNode = {
      id: group,
      type: "group",
      label: def && given(def.label) ? def.label : group,
      icon: def && given(def.icon) ? def.icon : "folder",
      isGroupHeader: true,
      groupChildCount: members.length,
      groupChildIds: members.map((m) => m.id),
      groupCollapsed: collapsed,
    };
    if (def && given(def.subtitle)) header.groupSubtitle = def.subtitle;
    positioned.push({ node: header, iter: null, x: L.OFFSET_X, y, height: L.GROUP_HEADER_H });

    if (collapsed) {
      if (members[members.length - 1].type !== "return") {
        const next = successor(end);
        if (next !== null && next !== group) edges.push({ from: group, to: next });
      }
      y += L.GROUP_HEADER_H + L.V_GAP;
    } else {
      let memberY: number = y + L.GROUP_HEADER_H + L.GROUP_PAD;
      let bottom = memberY;
      members.forEach((m, k) => {
        const height = nodeRowHeight(m.id, showScreenshots, screenshotKeys);
        positioned.push(nodeEntry(m, L.OFFSET_X + L.CHILD_INDENT, memberY, height, true));
        if (k === 0) edges.push({ from: group, to: m.id });
        const last = k === members.length - 1;
        if (m.type === "return") {
          // no outgoing edge
        } else if (isCondition(m)) {
          branchEdges(m.id, m);
        } else if (!last) {
          edges.push({ from: m.id, to: members[k + 1].id });
        } else {
          const next = successor(end);
          if (next !== null && next !== m.id) edges.push({ from: m.id, to: next });
        }
        bottom = memberY + height;
        memberY += height + L.CHILD_GAP;
      });
      groupBoxes.push({
        groupId: group,
        childNodeIds: members.map((m) => m.id),
        x: L.OFFSET_X - L.GROUP_PAD,
        y,
        width: L.NODE_WIDTH + 2 * L.GROUP_PAD,
        height: bottom - y,
      });
      y = bottom + L.V_GAP;
    }
    i = end + 1;
  }
  return { positioned, edges, groupBoxes };
}
