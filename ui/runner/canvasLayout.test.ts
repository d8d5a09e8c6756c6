import { beforeEach, describe, expect, it } from "vitest";
import { buildCanvasLayout, type LayoutEdge } from "./canvasLayout";
import { edgeLook, toCanvasElements, groupAggregateState } from "./canvasElements";
import { computeLayeredLayout, cachedLayeredLayout } from "./layeredLayout";
import { applyLayout } from "./applyLayout";
import { clearSavedPositions, readSavedPositions, savePositions } from "./savedPositions";
import type { FlowJson, NodeRunState } from "./runnerStore";

const none = new Set<string>();
const edgeText = (edges: LayoutEdge[]) =>
  edges.map((e) => `${e.from}>${e.to}${e.branchKind ? `:${e.branchKind}` : ""}`);

const GROUPED: FlowJson = {
  nodes: [
    { id: "a", type: "goto" },
    { id: "b", type: "click", group: "g", next: "d" },
    { id: "c", type: "type", group: "g" },
    { id: "d", type: "wait" },
  ],
  groups: [{ id: "g", label: "Login", subtitle: "two steps" }],
};

describe("buildCanvasLayout", () => {
  it.each<[string, FlowJson | null, Set<string>, string[], string[]]>([
    ["no flow", null, none, [], []],
    ["no nodes", {}, none, [], []],
    ["expanded group", GROUPED, none, ["a", "g", "b", "c", "d"], ["a>g", "g>b", "b>c", "c>d"]],
    ["collapsed group", GROUPED, new Set(["g"]), ["a", "g", "d"], ["a>g", "g>d"]],
    [
      "condition with one branch",
      { nodes: [{ id: "if", type: "condition", params: { if_true: "x" } }, { id: "y" }, { id: "x" }] },
      none,
      ["if", "y", "x"],
      ["if>x:yes", "y>x"],
    ],
    [
      "condition without params follows on",
      { nodes: [{ id: "if", type: "condition" }, { id: "y" }] },
      none,
      ["if", "y"],
      ["if>y"],
    ],
    ["self next", { nodes: [{ id: "a", next: "a" }, { id: "b" }] }, none, ["a", "b"], []],
    ["return ends", { nodes: [{ id: "r", type: "return" }, { id: "b" }] }, none, ["r", "b"], []],
    [
      "return last in a collapsed group",
      { nodes: [{ id: "m", group: "g" }, { id: "r", type: "return", group: "g" }, { id: "z" }] },
      new Set(["g"]),
      ["g", "z"],
      [],
    ],
    [
      "next into a group ends at its header; branches into a group too",
      {
        nodes: [
          { id: "if", type: "condition", params: { if_true: "m1", if_false: "ghost" } },
          { id: "m1", group: "g" },
          { id: "m2", group: "g", type: "condition", params: { if_false: "m1" } },
        ],
      },
      none,
      ["if", "g", "m1", "m2"],
      ["if>g:yes", "if>ghost:no", "g>m1", "m1>m2", "m2>g:no"],
    ],
  ])("%s", (_name, flow, collapsed, ids, edges) => {
    const layout = buildCanvasLayout(flow, true, collapsed, none);
    expect(layout.positioned.map((p) => p.node.id)).toEqual(ids);
    expect(edgeText(layout.edges)).toEqual(edges);
  });

  it("places rows, headers and the group box in the column", () => {
    const { positioned, groupBoxes } = buildCanvasLayout(GROUPED, true, none, new Set(["b"]));
    expect(positioned.map((p) => [p.node.id, p.x, p.y, p.height])).toEqual([
      ["a", 60, 40, 64],
      ["g", 60, 130, 60],
      ["b", 78, 206, 144],
      ["c", 78, 366, 64],
      ["d", 60, 456, 64],
    ]);
    expect(groupBoxes).toEqual([{ groupId: "g", childNodeIds: ["b", "c"], x: 44, y: 130, width: 372, height: 300 }]);
    expect(positioned[1].node).toMatchObject({
      type: "group",
      label: "Login",
      icon: "folder",
      groupSubtitle: "two steps",
      groupChildCount: 2,
      groupChildIds: ["b", "c"],
      groupCollapsed: false,
    });
    expect(positioned[2].node.isLoopChild).toBe(true);
    expect(positioned[0].node).toMatchObject({ label: "goto" });
  });

  it.each([
    [true, new Set(["a"]), [144, 64]],
    [true, new Set(["a_0"]), [64, 64]],
    [false, new Set(["a", "b"]), [64, 64]],
  ])("screenshots on=%s with keys %j give heights %j", (show, keys, heights) => {
    const { positioned } = buildCanvasLayout({ nodes: [{ id: "a" }, { id: "b" }] }, show, none, keys);
    expect(positioned.map((p) => p.height)).toEqual(heights);
  });
});

describe("toCanvasElements", () => {
  const noop = () => undefined;
  const label = (id: string) => `run ${id}`;

  it("makes boxes, headers and cards, and leaves out edges to elements that are not drawn", () => {
    const flow: FlowJson = {
      nodes: [...GROUPED.nodes!, { id: "e", type: "condition", params: { if_true: "c", if_false: "nowhere" } }],
    };
    const layout = buildCanvasLayout(flow, true, new Set(["g"]), none);
    const { nodes, edges } = toCanvasElements(
      layout.positioned,
      layout.edges,
      noop,
      label,
      "a",
      null,
      {},
      layout.groupBoxes,
      noop,
    );
    expect(nodes.map((n) => [n.id, n.type, n.zIndex])).toEqual([
      ["a", "workflowNode", 2],
      ["g", "workflowGroup", 3],
      ["d", "workflowNode", 2],
      ["e", "workflowNode", 2],
    ]);
    expect(nodes[0].data).toMatchObject({ nodeId: "a", isRunTarget: true, runToText: "run a", iter: null });
    // Sizes before measuring: without them the minimap draws nothing for controlled nodes.
    expect(nodes.map((n) => [n.initialWidth, n.initialHeight])).toEqual([
      [340, 64],
      [340, 60],
      [340, 64],
      [340, 64],
    ]);
    expect(edges.map((e) => e.id)).toEqual(["e_0_a_g", "e_1_g_d", "e_2_d_e"]);

    const open = buildCanvasLayout(GROUPED, true, none, none);
    const drawn = toCanvasElements(open.positioned, open.edges, noop, label, null, null, {}, open.groupBoxes, noop);
    expect(drawn.nodes[0]).toMatchObject({
      id: "box_g",
      type: "groupBox",
      zIndex: 0,
      selectable: false,
      data: { width: 372, height: 220 },
    });
  });

  it.each<[string | undefined, NodeRunState, NodeRunState, string, boolean, number]>([
    [undefined, "done", "running", "#185FA5", true, 1.5],
    [undefined, "running", "idle", "#185FA5", true, 1.5],
    [undefined, "done", "done", "#9ec27a", false, 1.5],
    [undefined, "idle", "idle", "#9aa4b2", false, 1.5],
    ["yes", "done", "idle", "#d7dbe0", false, 1.25],
    ["no", "idle", "idle", "#dc2626", false, 2],
    ["yes", "done", "running", "#16a34a", true, 2],
  ])("edge %s from %s to %s is %s", (kind, from, to, color, animated, width) => {
    const look = edgeLook(kind as "yes" | "no" | undefined, from, to);
    expect([look.color, look.animated, look.width]).toEqual([color, animated, width]);
    if (look.dimmed) expect(look.opacity).toBe(0.55);
  });

  it("draws branch edges as steps with their labels", () => {
    const layout = buildCanvasLayout(
      { nodes: [{ id: "if", type: "condition", params: { if_true: "x" } }, { id: "x" }] },
      true,
      none,
      none,
    );
    const [edge] = toCanvasElements(
      layout.positioned,
      layout.edges,
      noop,
      label,
      null,
      null,
      { if: "done" },
      [],
      noop,
    ).edges;
    expect(edge).toMatchObject({
      type: "smoothstep",
      label: "YES",
      markerEnd: { type: "arrowclosed", width: 13, color: "#d7dbe0" },
      style: { opacity: 0.55 },
    });
  });

  it.each<[NodeRunState[], NodeRunState]>([
    [["done", "error", "done"], "error"],
    [["done", "running", "idle"], "running"],
    [["done", "done"], "done"],
    [["done", "idle"], "idle"],
    [[], "idle"],
  ])("group of %j is %s", (states, expected) => {
    const ids = states.map((_, i) => `m${i}`);
    expect(groupAggregateState(ids, (k) => states[Number(k.slice(1))])).toBe(expected);
  });
});

describe("layered layout and saved positions", () => {
  beforeEach(() => localStorage.clear());

  it("lays ranks top to bottom with the expanded group as a cluster", () => {
    const layout = buildCanvasLayout(GROUPED, true, none, none);
    const { positions, boxes } = computeLayeredLayout(layout.positioned, layout.groupBoxes, layout.edges);
    const ys = ["a", "g", "b", "c", "d"].map((id) => positions.get(id)!.y);
    expect([...ys].sort((p, q) => p - q)).toEqual(ys);
    expect(positions.get("a")!.y).toBe(40);
    const box = boxes.get("g")!;
    expect(positions.get("box_g")).toEqual({ x: box.x, y: box.y });
    for (const id of ["g", "b", "c"]) {
      const p = positions.get(id)!;
      expect(p.x).toBeGreaterThanOrEqual(box.x + 30);
      expect(p.y).toBeGreaterThanOrEqual(box.y + 30);
      expect(p.x + 340).toBeLessThanOrEqual(box.x + box.width - 30);
    }
    expect(computeLayeredLayout([], [], []).positions.size).toBe(0);
  });

  it("lays out a 2,000-node flow with branches, groups and a loop back, cards never overlapping", () => {
    const nodes: FlowJson["nodes"] = [];
    for (let i = 0; i < 2000; i++) {
      const node: NonNullable<FlowJson["nodes"]>[number] = { id: `n${i}`, type: "click" };
      if (i % 17 === 5)
        Object.assign(node, { type: "condition", params: { if_true: `n${i + 1}`, if_false: `n${i + 3}` } });
      if (Math.floor(i / 20) % 2 === 1) node.group = `g${Math.floor(i / 20)}`;
      nodes.push(node);
    }
    nodes[1999].next = "n0";
    const layout = buildCanvasLayout({ nodes, groups: [] }, true, new Set(["g3"]), none);
    const { positions, boxes } = computeLayeredLayout(layout.positioned, layout.groupBoxes, layout.edges);
    const cards = layout.positioned.map((e) => ({ id: e.node.id, h: e.height, p: positions.get(e.node.id)! }));
    expect(cards.every((c) => c.p !== undefined)).toBe(true);
    expect(boxes.size).toBe(layout.groupBoxes.length);

    // Along the chain outside the groups every card lies below the one before.
    const free = cards.filter((c) => !c.id.startsWith("g") && Math.floor(Number(c.id.slice(1)) / 20) % 2 === 0);
    for (let k = 1; k < free.length; k++) expect(free[k].p.y).toBeGreaterThan(free[k - 1].p.y);
    // No two cards share any pixel (sorted by top, each compared with those whose rows it reaches).
    const byTop = [...cards].sort((a, b) => a.p.y - b.p.y);
    for (let i = 0; i < byTop.length; i++) {
      for (let j = i + 1; j < byTop.length && byTop[j].p.y < byTop[i].p.y + byTop[i].h; j++) {
        const [a, b] = [byTop[i].p, byTop[j].p];
        expect(a.x + 340 <= b.x || b.x + 340 <= a.x, `${byTop[i].id} and ${byTop[j].id}`).toBe(true);
      }
    }
    // Each expanded group's box holds its header and members 30 px in.
    for (const group of layout.groupBoxes) {
      const box = boxes.get(group.groupId)!;
      for (const id of [group.groupId, ...group.childNodeIds]) {
        const p = positions.get(id)!;
        expect(p.x).toBeGreaterThanOrEqual(box.x + 30);
        expect(p.x + 340).toBeLessThanOrEqual(box.x + box.width - 30);
        expect(p.y).toBeGreaterThanOrEqual(box.y + 30);
      }
    }
  });

  it("is computed once per structure", () => {
    const first = buildCanvasLayout(GROUPED, true, none, none);
    const again = buildCanvasLayout(GROUPED, true, none, none);
    expect(cachedLayeredLayout(first.positioned, first.groupBoxes, first.edges)).toBe(
      cachedLayeredLayout(again.positioned, again.groupBoxes, again.edges),
    );
    const taller = buildCanvasLayout(GROUPED, true, none, new Set(["a"]));
    expect(cachedLayeredLayout(taller.positioned, taller.groupBoxes, taller.edges)).not.toBe(
      cachedLayeredLayout(first.positioned, first.groupBoxes, first.edges),
    );
  });

  it("a saved position moves only its element; bad saved text counts as none", () => {
    const layout = buildCanvasLayout(GROUPED, true, none, none);
    const noop = () => undefined;
    const els = toCanvasElements(
      layout.positioned,
      layout.edges,
      noop,
      () => "",
      null,
      null,
      {},
      layout.groupBoxes,
      noop,
    );
    const plain = applyLayout(els.nodes, els.edges, layout.positioned, layout.edges, layout.groupBoxes, "f1");
    savePositions("f1", { d: { x: 999, y: 5 } });
    expect(readSavedPositions("f1")).toEqual({ d: { x: 999, y: 5 } });
    const moved = applyLayout(els.nodes, els.edges, layout.positioned, layout.edges, layout.groupBoxes, "f1");
    for (const n of moved.nodes) {
      const before = plain.nodes.find((p) => p.id === n.id)!;
      expect(n.position).toEqual(n.id === "d" ? { x: 999, y: 5 } : before.position);
    }
    expect(moved.edges.every((e) => e.type === "smoothstep")).toBe(true);
    const box = moved.nodes.find((n) => n.id === "box_g")!;
    expect(box.data.width).toBeGreaterThan(372);

    localStorage.setItem("ov:preview-layout:f2", "{not json");
    expect(readSavedPositions("f2")).toEqual({});
    expect(readSavedPositions("")).toEqual({});
    clearSavedPositions("f1");
    expect(readSavedPositions("f1")).toEqual({});
  });
});
