// Layered top-to-bottom layout of the positioned list, with the expanded groups as clusters.
import { CANVAS_LAYOUT, type GroupBox, type LayoutEdge, type PositionedEntry } from "./canvasLayout";
import { layeredPositions, type EngineNode } from "./layeredEngine";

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
  const boxOf = new Map(groupBoxes.map((b) => [b.groupId, b]));
  const expandedMembers = new Set<string>();
  for (const b of groupBoxes) for (const id of b.childNodeIds) expandedMembers.add(id);
  const heightOf = new Map<string, number>();
  for (const e of positioned) if (!heightOf.has(e.node.id)) heightOf.set(e.node.id, e.height);

  // One node per id: a later entry of the same id replaces the earlier's size and cluster in place.
  const nodes = new Map<string, EngineNode>();
  const put = (node: EngineNode) => {
    const known = nodes.get(node.id);
    if (known) Object.assign(known, node);
    else nodes.set(node.id, node);
  };
  for (const e of positioned) {
    if (e.node.isGroupHeader || expandedMembers.has(e.node.id)) continue;
    put({ id: e.node.id, width: W, height: e.height });
  }
  for (const e of positioned) {
    if (!e.node.isGroupHeader) continue;
    const groupId = e.node.id;
    const box = boxOf.get(groupId);
    if (!box) {
      put({ id: groupId, width: W, height: CANVAS_LAYOUT.GROUP_HEADER_H });
      continue;
    }
    put({ id: groupId, width: W, height: CANVAS_LAYOUT.GROUP_HEADER_H, cluster: groupId });
    for (const id of box.childNodeIds) {
      put({ id, width: W, height: heightOf.get(id) ?? CANVAS_LAYOUT.NODE_HEADER_H, cluster: groupId });
    }
  }
  const pairs: [string, string][] = [];
  for (const e of edges) {
    if (e.from.startsWith("clu_") || e.to.startsWith("clu_")) continue;
    pairs.push([e.from, e.to]);
  }

  const laid = layeredPositions([...nodes.values()], pairs, {
    ranksep: LAYERED.ranksep,
    nodesep: LAYERED.nodesep,
    edgesep: LAYERED.edgesep,
    margin: LAYERED.margin,
  });

  for (const [id, node] of nodes) {
    const c = laid.centres.get(id);
    if (c) positions.set(id, { x: c.x - node.width / 2, y: c.y - node.height / 2 });
  }
  for (const [groupId, r] of laid.clusters) {
    const rect = {
      x: r.x - LAYERED.boxGrow,
      y: r.y - LAYERED.boxGrow,
      width: r.width + 2 * LAYERED.boxGrow,
      height: r.height + 2 * LAYERED.boxGrow,
    };
    boxes.set(groupId, rect);
    positions.set(`box_${groupId}`, { x: rect.x, y: rect.y });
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
