// Final placement: saved positions, else the layered layout, else the column layout.
import type { CanvasEdge, CanvasNode } from "./canvasElements";
import type { GroupBox, LayoutEdge, PositionedEntry } from "./canvasLayout";
import { cachedLayeredLayout, type LayeredLayout, type Point } from "./layeredLayout";
import { readSavedPositions } from "./savedPositions";

/** Places the nodes from the given layered layout and saved positions; every edge becomes a rounded step edge. */
export function placeElements(
  nodes: readonly CanvasNode[],
  edges: readonly CanvasEdge[],
  layered: LayeredLayout,
  saved: Readonly<Record<string, Point>>,
): { nodes: CanvasNode[]; edges: CanvasEdge[] } {
  const placed = nodes.map((n) => {
    const own = Object.prototype.hasOwnProperty.call(saved, n.id) ? saved[n.id] : undefined;
    const position = own ?? layered.positions.get(n.id) ?? n.position;
    if (n.type === "groupBox") {
      const box = layered.boxes.get(n.data.groupId);
      const data = box ? { ...n.data, width: box.width, height: box.height } : n.data;
      return { ...n, position, data } as CanvasNode;
    }
    return position === n.position ? n : ({ ...n, position } as CanvasNode);
  });
  const stepped = edges.map((e) => (e.type === "smoothstep" ? e : { ...e, type: "smoothstep" }));
  return { nodes: placed, edges: stepped };
}

/** The canvas nodes and edges to draw for a flow id. */
export function applyLayout(
  nodes: readonly CanvasNode[],
  edges: readonly CanvasEdge[],
  positioned: readonly PositionedEntry[],
  layoutEdges: readonly LayoutEdge[],
  groupBoxes: readonly GroupBox[],
  flowId: string | null | undefined,
): { nodes: CanvasNode[]; edges: CanvasEdge[] } {
  return placeElements(
    nodes,
    edges,
    cachedLayeredLayout(positioned, groupBoxes, layoutEdges),
    readSavedPositions(flowId),
  );
}
