// The live canvas computation: each step recomputed only when its own inputs change, and cards and edges rebuilt
// one by one only when their own inputs change, so an event costs the same early or late in a long run. The
// layered layout follows the flow's structure only: with screenshots on it leaves every card room for its
// thumbnail, so arriving screenshots never lay the flow out again.
import { nodeStateKey, shownKey, type FlowJson, type NodeRunState } from './runnerStore';
import { buildCanvasLayout, nodeRowHeight, type CanvasLayout, type PositionedEntry } from './canvasLayout';
import { toCanvasEdge, toCanvasNodes, type CanvasEdge, type CanvasNode } from './canvasElements';
import { cachedLayeredLayout, type LayeredLayout, type Point } from './layeredLayout';
import { placeElements } from './applyLayout';
import { readSavedPositions } from './savedPositions';
import { getLastDoneIndex, runToLabel, runToOperations } from './runToNode';
import type { RunControlContext } from './runControls';

export interface CanvasInputs {
  flowJson: FlowJson | null;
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
    field(a.style, 'stroke') === field(b.style, 'stroke') &&
    field(a.style, 'strokeWidth') === field(b.style, 'strokeWidth') &&
    field(a.style, 'opacity') === field(b.style, 'opacity') &&
    field(a.labelStyle, 'fill') === field(b.labelStyle, 'fill') &&
    field(a.labelBgStyle, 'fill') === field(b.labelBgStyle, 'fill')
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

/** Per-slot values that stay valid while the inputs in `scope` stay the same. */
function slots<T>() {
  let scope: unknown[] = [];
  let kept: (T | undefined)[] = [];
  return (next: unknown[]): (T | undefined)[] => {
    if (scope.length !== next.length || scope.some((d, i) => !Object.is(d, next[i]))) {
      scope = next;
      kept = [];
    }
    return kept;
  };
}

interface KeptCard {
  id: string;
  iter: number | null;
  header: boolean;
  height: number;
  runToText: string;
  lastDone: number; // the last done index its label was made for
  isRunTarget: boolean;
  node: CanvasNode;
}

interface KeptEdge {
  from: NodeRunState;
  to: NodeRunState;
  edge: CanvasEdge;
}

/** A canvas pipeline bound to the run controls; call update with the store's slices on every change. */
export function createCanvasPipeline(ctx: RunControlContext) {
  const nodeIdsOf = memo<Set<string>>();
  const structureOf = memo<CanvasLayout>();
  const idsOf = memo<Set<string>>();
  const indexOf = memo<Map<string, number>>();
  const opsOf = memo<ReturnType<typeof runToOperations>>();
  const entryStatesOf = memo<number>();
  const lastDoneOf = memo<number>();
  const labelOf = memo<(id: string, iter: number | null) => string>();
  const runToOf = memo<(id: string, iter: number | null) => void>();
  const layeredOf = memo<LayeredLayout>();
  const savedOf = memo<Record<string, Point>>();
  const boxesOf = memo<CanvasNode[]>();
  const nodesOf = memo<CanvasNode[]>();
  const edgesOf = memo<CanvasEdge[]>();
  const cardSlots = slots<KeptCard>();
  const edgeSlots = slots<KeptEdge>();
  // The states of the drawn entries at the last update, and how often one of them changed.
  let drawnStates: NodeRunState[] = [];
  let drawnChanges = 0;
  let shownNodes: CanvasNode[] = [];
  const toggle = (groupId: string) => ctx.store.getState().toggleGroupCollapse(groupId);

  return function update(inp: CanvasInputs): LiveCanvas {
    const drawnIter = inp.drawnIter ?? NO_ITERATIONS;
    // The state a drawn entry shows: a loop body node's is that of the iteration it is drawn in.
    const stateOf = (id: string, iter: number | null): NodeRunState => inp.nstate[shownKey(drawnIter, id, iter)] ?? 'idle';
    const nodeIds = nodeIdsOf([inp.flowJson], () => new Set((Array.isArray(inp.flowJson?.nodes) ? inp.flowJson!.nodes! : []).map((n) => n?.id)));
    // The structure: the positioned list with every card as tall as it can be.
    const structure = structureOf([inp.flowJson, inp.showScreenshots, inp.collapsedGroups, nodeIds], () =>
      buildCanvasLayout(inp.flowJson, inp.showScreenshots, inp.collapsedGroups, inp.showScreenshots ? nodeIds : new Set()),
    );
    const queue = structure.positioned;
    const ids = idsOf([structure], () => new Set([...structure.groupBoxes.map((b) => `box_${b.groupId}`), ...queue.map((e) => e.node.id)]));
    const index = indexOf([queue], () => {
      const at = new Map<string, number>();
      queue.forEach((e, i) => {
        const key = nodeStateKey(e.node.id, e.iter);
        if (!at.has(key)) at.set(key, i);
      });
      return at;
    });
    const ops = opsOf([queue], () => runToOperations(queue, ctx));
    // Edges and run-to labels read the states that the drawn entries show.
    const entryStates = entryStatesOf([queue, inp.nstate, inp.nstateVersion, inp.drawnIterVersion], () => {
      let changed = drawnStates.length !== queue.length;
      if (changed) drawnStates = queue.map(() => 'idle');
      queue.forEach((e, i) => {
        const state = stateOf(e.node.id, e.iter);
        if (drawnStates[i] !== state) {
          drawnStates[i] = state;
          changed = true;
        }
      });
      return changed ? ++drawnChanges : drawnChanges;
    });
    const lastDone = lastDoneOf([queue, entryStates], () => getLastDoneIndex(queue, stateOf));
    const getRunToText = labelOf([index, lastDone], () => (id: string, iter: number | null) => runToLabel(index.get(nodeStateKey(id, iter)) ?? -1, lastDone));
    const runToNode = runToOf([ops], () => (id: string, iter: number | null) => void ops.runToNode(id, iter, ctx.store.getState().runId));
    const layered = layeredOf([structure], () => cachedLayeredLayout(structure.positioned, structure.groupBoxes, structure.edges));
    const flowId = typeof inp.flowJson?.id === 'string' ? inp.flowJson.id : '';
    const saved = savedOf([flowId, structure], () => readSavedPositions(flowId));

    const boxes = boxesOf([structure, layered, saved], () =>
      placeElements(toCanvasNodes([], runToNode, getRunToText, null, null, structure.groupBoxes, toggle), [], layered, saved).nodes,
    );
    const nodes = nodesOf(
      [boxes, getRunToText, runToNode, inp.runTargetId, inp.runTargetIter, inp.showScreenshots, inp.screenshots, inp.screenshotsVersion, inp.drawnIterVersion],
      () => {
        const kept = cardSlots([boxes, runToNode]);
        const own = (key: string) => Object.prototype.hasOwnProperty.call(inp.screenshots, key);
        const shots = { has: (key: string) => own(key) || (drawnIter[key] !== undefined && own(shownKey(drawnIter, key, null))) };
        const out = boxes.slice();
        for (let i = 0; i < queue.length; i++) {
          const entry = queue[i];
          const before = kept[i];
          // A card's own height follows its screenshot; a group header's is fixed.
          const height = before?.header ? before.height : nodeRowHeight(before?.id ?? entry.node.id, inp.showScreenshots, shots);
          const isRunTarget = before
            ? !before.header && before.id === inp.runTargetId && before.iter === inp.runTargetIter
            : !entry.node.isGroupHeader && entry.node.id === inp.runTargetId && entry.iter === inp.runTargetIter;
          if (before && before.height === height && before.isRunTarget === isRunTarget) {
            // Only a new last done entry moves labels; most updates change no card at all.
            // An entry at or before both last done indexes reads "Re-run" either way (its queue index is at most i).
            if (before.lastDone !== lastDone && !before.header && i > Math.min(before.lastDone, lastDone)) {
              const runToText = getRunToText(before.id, before.iter);
              if (runToText !== before.runToText) {
                before.runToText = runToText;
                before.node = { ...before.node, data: { ...before.node.data, runToText } } as CanvasNode;
              }
            }
            before.lastDone = lastDone;
            out.push(before.node);
            continue;
          }
          const header = entry.node.isGroupHeader === true;
          const card = toCanvasNodes([{ ...entry, height }], runToNode, getRunToText, inp.runTargetId, inp.runTargetIter, [], toggle);
          const node = placeElements(card, [], layered, saved).nodes[0];
          const runToText = header ? '' : getRunToText(entry.node.id, entry.iter);
          kept[i] = { id: entry.node.id, iter: entry.iter, header, height, runToText, lastDone, isRunTarget, node };
          out.push(node);
        }
        // The same cards give the same list, so the widget is not handed a new one.
        if (shownNodes.length === out.length && out.every((n, i) => n === shownNodes[i])) return shownNodes;
        shownNodes = out;
        return out;
      },
    );
    const edges = edgesOf([structure, entryStates, ids], () => {
      const kept = edgeSlots([structure]);
      const out: CanvasEdge[] = [];
      structure.edges.forEach((e, i) => {
        if (!ids.has(e.from) || !ids.has(e.to)) return;
        const from = stateOf(e.from, null);
        const to = stateOf(e.to, null);
        const before = kept[i];
        if (before && before.from === from && before.to === to) {
          out.push(before.edge);
          return;
        }
        const edge = placeElements([], [toCanvasEdge(e, i, { [e.from]: from, [e.to]: to })], layered, saved).edges[0];
        const shown = before && sameLook(before.edge, edge) ? before.edge : edge;
        kept[i] = { from, to, edge: shown };
        out.push(shown);
      });
      return out;
    });
    return { nodes, edges, queue, getRunToText, runToNode };
  };
}
