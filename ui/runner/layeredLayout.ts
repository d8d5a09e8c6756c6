// Layered top-to-bottom layout of the positioned list, with the expanded groups as clusters.
import { Graph, layout } from "@dagrejs/dagre";
import { CANVAS_LAYOUT, type GroupBox, type LayoutEdge, type PositionedEntry } from "./canvasLayout";

export interface Point {
  x: number;
  y: number;
}

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface LayeredLayout {
  positions: Map<string, Point>;
  boxes: Map<string, Rect>;
}

const LAYERED = { ranksep: 110, nodesep: 160, edgesep: 60, margin: 40, boxGrow: 30 } as const;

/** Computes the layered layout; no positions and no boxes for an empty list. */
export function computeLayeredLayout(
  positioned: readonly PositionedEntry[],
  groupBoxes: readonly GroupBox[],
  edges: readonly LayoutEdge[],
): LayeredLayout {
  const positions = new Map<string, Point>();
  const boxes = new Map<string, Rect>();
  if (positioned.length === 0) return { positions, boxes };

  const W = CANVAS_LAYOUT.NODE_WIDTH;
  const g = new Graph({ compound: true });
  g.setGraph({
    rankdir: "TB",
    ranksep: LAYERED.ranksep,
    nodesep: LAYERED.nodesep,
    edgesep: LAYERED.edgesep,
    marginx: LAYERED.margin,
    marginy: LAYERED.margin,
    ranker: "network-simplex",
  });
  g.setDefaultEdgeLabel(() => ({}));

  const boxOf = new Map(groupBoxes.map((b) => [b.groupId, b]));
  const expandedMembers = new Set<string>();
  for (const b of groupBoxes) for (const id of b.childNodeIds) expandedMembers.add(id);
  const heightOf = new Map<string, number>();
  for (const e of positioned) if (!heightOf.has(e.node.id)) heightOf.set(e.node.id, e.height);

  for (const e of positioned) {
    if (e.node.isGroupHeader || expandedMembers.has(e.node.id)) continue;
    g.setNode(e.node.id, { width: W, height: e.height });
  }
  for (const e of positioned) {
    if (!e.node.isGroupHeader) continue;
    const groupId = e.node.id;
    const box = boxOf.get(groupId);
    g.setNode(groupId, { width: W, height: CANVAS_LAYOUT.GROUP_HEADER_H });
    if (!box) continue;
    const cluster = `clu_${groupId}`;
    g.setNode(cluster, {});
    g.setParent(groupId, cluster);
    for (const id of box.childNodeIds) {
      g.setNode(id, { width: W, height: heightOf.get(id) ?? CANVAS_LAYOUT.NODE_HEADER_H });
      g.setParent(id, cluster);
    }
  }
  for (const e of edges) {
    if (e.from === e.to || !g.hasNode(e.from) || !g.hasNode(e.to)) continue;
    if (e.from.startsWith("clu_") || e.to.startsWith("clu_")) continue;
    g.setEdge(e.from, e.to);
  }

  layout(g);

  for (const id of g.nodes()) {
    const n = g.node(id) as { x: number; y: number; width: number; height: number } | undefined;
    if (!n) continue;
    if (id.startsWith("clu_") && boxOf.has(id.slice(4))) {
      const groupId = id.slice(4);
      const rect = {
        x: n.x - n.width / 2 - LAYERED.boxGrow,
        y: n.y - n.height / 2 - LAYERED.boxGrow,
        width: n.width + 2 * LAYERED.boxGrow,
        height: n.height + 2 * LAYERED.boxGrow,
      };
      boxes.set(groupId, rect);
      positions.set(`box_${groupId}`, { x: rect.x, y: rect.y });
      continue;
    }
    positions.set(id, { x: n.x - n.width / 2, y: n.y - n.height / 2 });
  }
  return { positions, boxes };
}

/** A text that changes exactly when the layered layout's inputs change. */
export function layoutSignature(
  positioned: readonly PositionedEntry[],
  groupBoxes: readonly GroupBox[],
  edges: readonly LayoutEdge[],
): string {
  const parts: string[] = [];
  for (const e of positioned) parts.push(`${e.node.isGroupHeader ? "g" : "n"}:${e.node.id}:${e.height}`);
  parts.push("|");
  for (const b of groupBoxes) parts.push(`${b.groupId}[${b.childNodeIds.join(",")}]`);
  parts.push("|");
  for (const e of edges) parts.push(`${e.from}>${e.to}`);
  return JSON.stringify(parts);
}

const CACHE_LIMIT = 8;
const cache = new Map<string, LayeredLayout>();

/** computeLayeredLayout, computed once per layout structure and reused while the structure stays the same. */
export function cachedLayeredLayout(
  positioned: readonly PositionedEntry[],
  groupBoxes: readonly GroupBox[],
  edges: readonly LayoutEdge[],
): LayeredLayout {
  const key = layoutSignature(positioned, groupBoxes, edges);
  const hit = cache.get(key);
  if (hit) {
    cache.delete(key);
    cache.set(key, hit);
    return hit;
  }
  const result = computeLayeredLayout(positioned, groupBoxes, edges);
  cache.set(key, result);
  if (cache.size > CACHE_LIMIT) cache.delete(cache.keys().next().value as string);
  return result;
}
