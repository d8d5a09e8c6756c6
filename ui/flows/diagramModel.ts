// The detail view's draggable diagram: which elements drag, and group moves applied to every member.
import type { CanvasNode } from "../runner/canvasElements";
import type { GroupBox } from "../runner/canvasLayout";
import type { Point } from "../runner/layeredLayout";

export interface PositionChange {
  type: "position";
  id: string;
  position?: Point;
  dragging?: boolean;
}

/** Box id and header id of each group, both mapped to the group's member list (box, header, children). */
export function groupMembers(groupBoxes: readonly GroupBox[]): Map<string, string[]> {
  const out = new Map<string, string[]>();
  for (const b of groupBoxes) {
    const members = [`box_${b.groupId}`, b.groupId, ...b.childNodeIds];
    out.set(`box_${b.groupId}`, members);
    out.set(b.groupId, members);
  }
  return out;
}

/** The group header's grip: the only part of a header that starts a drag (a press elsewhere folds the group). */
export const GROUP_DRAG_HANDLE = ".rnv-grp-drag";

/** Headers (by their grip), boxes and ungrouped nodes drag; a group's child does not drag by itself. */
export function withDragRules(nodes: readonly CanvasNode[], groupBoxes: readonly GroupBox[]): CanvasNode[] {
  const grouped = new Set(groupBoxes.flatMap((b) => b.childNodeIds));
  return nodes.map(
    (n) =>
      ({
        ...n,
        draggable: !grouped.has(n.id),
        ...(n.type === "workflowGroup" ? { dragHandle: GROUP_DRAG_HANDLE } : {}),
      }) as CanvasNode,
  );
}

/** Adds, for each moved header or box, the same delta (and dragging flag) for the group's other members. */
export function expandGroupMoves(
  changes: readonly PositionChange[],
  current: ReadonlyMap<string, Point>,
  members: ReadonlyMap<string, string[]>,
): PositionChange[] {
  const out: PositionChange[] = [...changes];
  const touched = new Set(changes.map((c) => c.id));
  for (const c of changes) {
    const group = members.get(c.id);
    const from = current.get(c.id);
    if (!group || !c.position || !from) continue;
    const dx = c.position.x - from.x;
    const dy = c.position.y - from.y;
    if (dx === 0 && dy === 0) continue;
    for (const id of group) {
      if (touched.has(id)) continue;
      const p = current.get(id);
      if (!p) continue;
      touched.add(id);
      out.push({ type: "position", id, position: { x: p.x + dx, y: p.y + dy }, dragging: c.dragging });
    }
  }
  return out;
}

/** True when one of the changes ends a drag. */
export const endsDrag = (changes: readonly PositionChange[]): boolean =>
  changes.some((c) => c.type === "position" && c.dragging === false);
