// The live canvas computation: each step recomputed only when its own inputs change. With the store's change log
// an update redoes only the cards and edges of the nodes that changed since the last one, so an event costs the
// same early or late in a long run and whatever the flow's size. The layered layout follows the flow's structure
// only: with screenshots on it leaves every card room for its thumbnail, so arriving screenshots never lay the
// flow out again.
import { nodeStateKey, shownKey, type FlowJson, type NodeChangeLog, type NodeRunState } from "./runnerStore";
import { buildCanvasLayout, nodeRowHeight, type CanvasLayout, type PositionedEntry } from "./canvasLayout";
import { toCanvasEdge, toCanvasNodes, type CanvasEdge, type CanvasNode, type RunToLabels } from "./canvasElements";
import { cachedLayeredLayout, type LayeredLayout, type Point } from "./layeredLayout";
import { placeElements } from "./applyLayout";
import { readSavedPositions } from "./savedPositions";
import { getLastDoneIndex, runToLabel, runToOperations } from "./runToNode";
import type { RunControlContext } from "./runControls";

export interface CanvasInputs {
  flowJson: FlowJson | null;
  /** The screen's flow id: names the saved arrangement; absent or empty, none applies (a flow the shell hands over). */
  flowId?: string;
  showScreenshots: boolean;
  collapsedGroups: ReadonlySet<string>;
  screenshots: Readonly<Record<string, string>>;
  /** Moves on every change of `screenshots` (changed in place). */
  screenshotsVersion: number;
  nstate: Readonly<Record<string, NodeRunState>>;
  /** Moves on every change of `nstate` (changed in place). */
  nstateVersion: number;
  /** The loop iteration each body node is drawn in (changed in place); absent: no loop has run. */
  drawnIter?: Readonly<Record<string, number>>;
  /** Moves on every change of `drawnIter`. */
  drawnIterVersion?: number;
  runTargetId: string | null;
  runTargetIter: number | null;
  /** The store's log of changed nodes; without it every update looks at every entry. */
  nodeChanges?: NodeChangeLog;
}

export interface LiveCanvas {
  nodes: CanvasNode[];
  edges: CanvasEdge[];
  /** The run queue: the positioned list in drawing order. */
  queue: PositionedEntry[];
  getRunToText: (nodeId: string, iter: number | null) => string;
  runToNode: (nodeId: string, iter: number | null) => void;
}

const NO_ITERATIONS: Readonly<Record<string, number>> = {};
const field = (o: unknown, key: string) => (o as Record<string, unknown> | undefined)?.[key];

/** Whether two edges between the same ends are drawn alike. */
function sameLook(a: CanvasEdge, b: CanvasEdge): boolean {
  return (
    a.source === b.source &&
    a.target === b.target &&
    a.type === b.type &&
    a.animated === b.animated &&
    a.label === b.label &&
    field(a.style, "stroke") === field(b.style, "stroke") &&
    field(a.style, "strokeWidth") === field(b.style, "strokeWidth") &&
    field(a.style, "opacity") === field(b.style, "opacity") &&
    field(a.labelStyle, "fill") === field(b.labelStyle, "fill") &&
    field(a.labelBgStyle, "fill") === field(b.labelBgStyle, "fill")
  );
}

/** Remembers one value per key list and recomputes it only when an element of the list changes. */
function memo<T>() {
  let deps: unknown[] | null = null;
  let value: T;
  return (next: unknown[], make: () => T): T => {
    if (deps === null || deps.length !== next.length || deps.some((d, i) => !Object.is(d, next[i]))) {
      value = make();
      deps = next;
    }
    return value;
  };
}

interface KeptCard {
  height: number;
  isRunTarget: boolean;
  node: CanvasNode;
}

/**
 * The cards' run-to labels over one queue. A finished node changes the label of every card after it, so the cards
 * read their labels from here instead of being rebuilt; the cards shown hear of changes when the page publishes
 * them, once per render of the canvas.
 */
class LiveRunToLabels implements RunToLabels {
  lastDone = -1;
  private listeners = new Set<() => void>();
  private moved = false;

  constructor(private index: ReadonlyMap<string, number>) {}

  subscribe = (listener: () => void) => {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  };

  text = (nodeId: string, iter: number | null) =>
    runToLabel(this.index.get(nodeStateKey(nodeId, iter)) ?? -1, this.lastDone);

  move(lastDone: number): void {
    if (lastDone === this.lastDone) return;
    this.lastDone = lastDone;
    this.moved = true;
  }

  publish(): void {
    if (!this.moved) return;
    this.moved = false;
    for (const listener of [...this.listeners]) listener();
  }
}

/** The cards and edges last built, with what they were built from. */
interface Built {
  // a change of these builds every card and edge again
  structure: CanvasLayout;
  boxes: CanvasNode[];
  runToNode: (id: string, iter: number | null) => void;
  // a change of these looks at every card and edge again
  showScreenshots: boolean;
  nstate: Readonly<Record<string, NodeRunState>>;
  screenshots: Readonly<Record<string, string>>;
  drawnIter: Readonly<Record<string, number>>;
  changes: NodeChangeLog | undefined;
  /** The change log position read up to. */
  seen: number;
  nstateVersion: number;
  screenshotsVersion: number;
  drawnIterVersion: number;
  runTargetId: string | null;
  runTargetIter: number | null;
  // per queue entry
  states: NodeRunState[];
  cards: KeptCard[];
  // per structure edge; null when one of its ends is not drawn
  edgeFrom: (NodeRunState | null)[];
  edgeTo: (NodeRunState | null)[];
  edgeShown: (CanvasEdge | null)[];
  /** The queue indexes and the structure edge indexes of each node id. */
  entriesOf: Map<string, number[]>;
  edgesOf: Map<string, number[]>;
  labels: LiveRunToLabels;
  nodes: CanvasNode[];
  edges: CanvasEdge[];
}

const NONE: readonly number[] = [];

function indexBy<T>(items: readonly T[], keys: (item: T) => string[]): Map<string, number[]> {
  const at = new Map<string, number[]>();
  items.forEach((item, i) => {
    for (const key of keys(item)) {
      const list = at.get(key);
      if (list === undefined) at.set(key, [i]);
      else if (list[list.length - 1] !== i) list.push(i);
    }
  });
  return at;
}

/** A canvas pipeline bound to the run controls; call update with the store's slices on every change. */
export function createCanvasPipeline(ctx: RunControlContext) {
  const nodeIdsOf = memo<Set<string>>();
  const structureOf = memo<CanvasLayout>();
  const idsOf = memo<Set<string>>();
  const indexOf = memo<Map<string, number>>();
  const opsOf = memo<ReturnType<typeof runToOperations>>();
  const labelOf = memo<(id: string, iter: number | null) => string>();
  const runToOf = memo<(id: string, iter: number | null) => void>();
  const layeredOf = memo<LayeredLayout>();
  const savedOf = memo<Record<string, Point>>();
  const boxesOf = memo<CanvasNode[]>();
  let built: Built | null = null;
  const toggle = (groupId: string) => ctx.store.getState().toggleGroupCollapse(groupId);

  /** Tells the cards shown that their run-to labels moved; call it after the canvas is drawn, never during. */
  const publishLabels = () => built?.labels.publish();

  return Object.assign(update, { publishLabels });

  function update(inp: CanvasInputs): LiveCanvas {
    const drawnIter = inp.drawnIter ?? NO_ITERATIONS;
    const drawnIterVersion = inp.drawnIterVersion ?? 0;
    // The state a drawn entry shows: a loop body node's is that of the iteration it is drawn in.
    const stateOf = (id: string, iter: number | null): NodeRunState =>
      inp.nstate[shownKey(drawnIter, id, iter)] ?? "idle";
    const nodeIds = nodeIdsOf(
      [inp.flowJson],
      () => new Set((Array.isArray(inp.flowJson?.nodes) ? inp.flowJson!.nodes! : []).map((n) => n?.id)),
    );
    // The structure: the positioned list with every card as tall as it can be.
    const structure = structureOf([inp.flowJson, inp.showScreenshots, inp.collapsedGroups, nodeIds], () =>
      buildCanvasLayout(
        inp.flowJson,
        inp.showScreenshots,
        inp.collapsedGroups,
        inp.showScreenshots ? nodeIds : new Set(),
      ),
    );
    const queue = structure.positioned;
    const ids = idsOf(
      [structure],
      () => new Set([...structure.groupBoxes.map((b) => `box_${b.groupId}`), ...queue.map((e) => e.node.id)]),
    );
    const index = indexOf([queue], () => {
      const at = new Map<string, number>();
      queue.forEach((e, i) => {
        const key = nodeStateKey(e.node.id, e.iter);
        if (!at.has(key)) at.set(key, i);
      });
      return at;
    });
    const ops = opsOf([queue], () => runToOperations(queue, ctx));
    const runToNode = runToOf(
      [ops],
      () => (id: string, iter: number | null) => void ops.runToNode(id, iter, ctx.store.getState().runId),
    );
    const layered = layeredOf([structure], () =>
      cachedLayeredLayout(structure.positioned, structure.groupBoxes, structure.edges),
    );
    const flowId = inp.flowId ?? "";
    const saved = savedOf([flowId, structure], () => readSavedPositions(flowId));
    const boxes = boxesOf(
      [structure, layered, saved],
      () =>
        placeElements(
          toCanvasNodes([], runToNode, () => "", null, null, structure.groupBoxes, toggle),
          [],
          layered,
          saved,
        ).nodes,
    );

    const own = (key: string) => Object.prototype.hasOwnProperty.call(inp.screenshots, key);
    const shots = {
      has: (key: string) => own(key) || (drawnIter[key] !== undefined && own(shownKey(drawnIter, key, null))),
    };
    const heightOf = (i: number) => {
      const entry = queue[i];
      return entry.node.isGroupHeader ? entry.height : nodeRowHeight(entry.node.id, inp.showScreenshots, shots);
    };
    const targetOf = (i: number) =>
      !queue[i].node.isGroupHeader && queue[i].node.id === inp.runTargetId && queue[i].iter === inp.runTargetIter;

    let b = built;
    const fresh = b === null || b.structure !== structure || b.boxes !== boxes || b.runToNode !== runToNode;
    // The entries and edges to look at again: all of them, or those of the nodes the change log names.
    let everything =
      fresh ||
      b!.showScreenshots !== inp.showScreenshots ||
      b!.nstate !== inp.nstate ||
      b!.screenshots !== inp.screenshots ||
      b!.drawnIter !== drawnIter ||
      b!.changes !== inp.nodeChanges ||
      inp.nodeChanges === undefined ||
      b!.seen < inp.nodeChanges.start;
    const touched = new Set<string>();
    if (!everything && b !== null) {
      const moved =
        b.nstateVersion !== inp.nstateVersion ||
        b.screenshotsVersion !== inp.screenshotsVersion ||
        b.drawnIterVersion !== drawnIterVersion;
      const log = inp.nodeChanges!;
      if (moved && log.end === b.seen)
        everything = true; // a change the log did not name
      else for (let k = b.seen - log.start; k < log.ids.length; k++) touched.add(log.ids[k]);
      if (b.runTargetId !== inp.runTargetId || b.runTargetIter !== inp.runTargetIter) {
        if (b.runTargetId !== null) touched.add(b.runTargetId);
        if (inp.runTargetId !== null) touched.add(inp.runTargetId);
      }
    }

    if (fresh || b === null) {
      b = {
        structure,
        boxes,
        runToNode,
        showScreenshots: inp.showScreenshots,
        nstate: inp.nstate,
        screenshots: inp.screenshots,
        drawnIter,
        changes: inp.nodeChanges,
        seen: 0,
        nstateVersion: 0,
        screenshotsVersion: 0,
        drawnIterVersion: 0,
        runTargetId: null,
        runTargetIter: null,
        states: queue.map(() => "idle"),
        cards: [],
        edgeFrom: structure.edges.map(() => null),
        edgeTo: structure.edges.map(() => null),
        edgeShown: structure.edges.map(() => null),
        entriesOf: indexBy(queue, (e) => [e.node.id]),
        edgesOf: indexBy(structure.edges, (e) => [e.from, e.to]),
        labels: new LiveRunToLabels(index),
        nodes: [],
        edges: [],
      };
    }
    const kept = b;
    built = kept;
    kept.showScreenshots = inp.showScreenshots;
    kept.nstate = inp.nstate;
    kept.screenshots = inp.screenshots;
    kept.drawnIter = drawnIter;
    kept.changes = inp.nodeChanges;

    // Entry states, and the last done entry: moved up by a newer done entry, searched again when it stops being done.
    const entries: readonly number[] = everything
      ? queue.map((_, i) => i)
      : [...touched].flatMap((id) => kept.entriesOf.get(id) ?? NONE);
    let lastDone = kept.labels.lastDone;
    let search = everything;
    for (const i of entries) {
      const state = stateOf(queue[i].node.id, queue[i].iter);
      kept.states[i] = state;
      if (state === "done" && i > lastDone) lastDone = i;
      else if (state !== "done" && i === lastDone) search = true;
    }
    if (search) lastDone = getLastDoneIndex(queue, (id, iter) => stateOf(id, iter));
    kept.labels.move(lastDone);
    const getRunToText = labelOf(
      [index, lastDone],
      () => (id: string, iter: number | null) => runToLabel(index.get(nodeStateKey(id, iter)) ?? -1, lastDone),
    );

    // Cards: rebuilt when their height or run target mark changes.
    let nodes = kept.nodes;
    const putCard = (i: number, node: CanvasNode) => {
      if (nodes === kept.nodes) nodes = kept.nodes.length > 0 ? kept.nodes.slice() : boxes.slice();
      nodes[boxes.length + i] = node;
    };
    for (const i of entries) {
      const before = kept.cards[i];
      const height = heightOf(i);
      const isRunTarget = targetOf(i);
      if (before && before.height === height && before.isRunTarget === isRunTarget) continue;
      const entry = queue[i];
      const card = toCanvasNodes(
        [{ ...entry, height }],
        runToNode,
        getRunToText,
        inp.runTargetId,
        inp.runTargetIter,
        [],
        toggle,
      );
      let node = placeElements(card, [], layered, saved).nodes[0];
      if (node.type === "workflowNode") node = { ...node, data: { ...node.data, runToLabels: kept.labels } };
      kept.cards[i] = { height, isRunTarget, node };
      putCard(i, node);
    }

    // Edges between drawn ends, styled by the states their ends show.
    let edges = kept.edges;
    let edgesChanged = fresh;
    const edgeList: readonly number[] = everything
      ? structure.edges.map((_, i) => i)
      : [...new Set([...touched].flatMap((id) => kept.edgesOf.get(id) ?? NONE))];
    for (const i of edgeList) {
      const e = structure.edges[i];
      if (!ids.has(e.from) || !ids.has(e.to)) continue;
      const from = stateOf(e.from, null);
      const to = stateOf(e.to, null);
      if (kept.edgeFrom[i] === from && kept.edgeTo[i] === to) continue;
      kept.edgeFrom[i] = from;
      kept.edgeTo[i] = to;
      const before = kept.edgeShown[i];
      const edge = placeElements([], [toCanvasEdge(e, i, { [e.from]: from, [e.to]: to })], layered, saved).edges[0];
      if (before && sameLook(before, edge)) continue;
      kept.edgeShown[i] = edge;
      edgesChanged = true;
    }
    if (edgesChanged) {
      const out: CanvasEdge[] = [];
      for (const edge of kept.edgeShown) if (edge !== null) out.push(edge);
      edges = out;
    }

    kept.nodes = nodes;
    kept.edges = edges;
    kept.seen = inp.nodeChanges?.end ?? 0;
    kept.nstateVersion = inp.nstateVersion;
    kept.screenshotsVersion = inp.screenshotsVersion;
    kept.drawnIterVersion = drawnIterVersion;
    kept.runTargetId = inp.runTargetId;
    kept.runTargetIter = inp.runTargetIter;
    return { nodes, edges, queue, getRunToText, runToNode };
  }
}
