import { describe, expect, it } from "vitest";
import { endsDrag, expandGroupMoves, groupMembers, withDragRules } from "./diagramModel";
import type { CanvasNode } from "../runner/canvasElements";

const boxes = [{ groupId: "g", childNodeIds: ["a", "b"], x: 0, y: 0, width: 10, height: 10 }];
const current = new Map([
  ["box_g", { x: 0, y: 0 }],
  ["g", { x: 5, y: 0 }],
  ["a", { x: 5, y: 50 }],
  ["b", { x: 5, y: 100 }],
  ["solo", { x: 300, y: 0 }],
]);

describe("diagram drags", () => {
  it("moving a header moves box and children by the same delta, with the same flag", () => {
    const out = expandGroupMoves(
      [{ type: "position", id: "g", position: { x: 15, y: 20 }, dragging: true }],
      current,
      groupMembers(boxes),
    );
    expect(out).toEqual([
      { type: "position", id: "g", position: { x: 15, y: 20 }, dragging: true },
      { type: "position", id: "box_g", position: { x: 10, y: 20 }, dragging: true },
      { type: "position", id: "a", position: { x: 15, y: 70 }, dragging: true },
      { type: "position", id: "b", position: { x: 15, y: 120 }, dragging: true },
    ]);
  });

  it("a zero move or an ungrouped node adds nothing", () => {
    const members = groupMembers(boxes);
    expect(
      expandGroupMoves(
        [{ type: "position", id: "box_g", position: { x: 0, y: 0 }, dragging: false }],
        current,
        members,
      ),
    ).toHaveLength(1);
    expect(
      expandGroupMoves([{ type: "position", id: "solo", position: { x: 1, y: 1 } }], current, members),
    ).toHaveLength(1);
  });

  it("only a group's children are fixed", () => {
    const nodes = ["box_g", "g", "a", "b", "solo"].map(
      (id) => ({ id, position: { x: 0, y: 0 }, data: {} }) as unknown as CanvasNode,
    );
    expect(withDragRules(nodes, boxes).map((n) => [n.id, n.draggable])).toEqual([
      ["box_g", true],
      ["g", true],
      ["a", false],
      ["b", false],
      ["solo", true],
    ]);
  });

  it("a group header drags only by its grip; other elements anywhere", () => {
    const nodes = [
      { id: "g", type: "workflowGroup", position: { x: 0, y: 0 }, data: {} },
      { id: "solo", type: "workflowNode", position: { x: 0, y: 0 }, data: {} },
    ] as unknown as CanvasNode[];
    expect(withDragRules(nodes, []).map((n) => [n.id, n.dragHandle])).toEqual([
      ["g", ".rnv-grp-drag"],
      ["solo", undefined],
    ]);
  });

  it("a drag ends with dragging false", () => {
    expect(endsDrag([{ type: "position", id: "a", dragging: true }])).toBe(false);
    expect(endsDrag([{ type: "position", id: "a", dragging: false }])).toBe(true);
  });
});
