// The live canvas computation: each step recomputed only when its own inputs change, so a node-state change
// restyles edges and labels without laying the flow out again.
import { nodeStateKey, type FlowJson, type NodeRunState } from './runnerStore';
import { buildCanvasLayout, type CanvasLayout, type PositionedEntry } from './canvasLayout';
import { toCanvasEdges, toCanvasNodes, type CanvasEdge, type CanvasNode } from './canvasElements';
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
  nstate: Readonly<Record<string, NodeRunState>>;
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

const lookKey = (e: CanvasEdge) => {
  const style = (e.style ?? {}) as Record<string, unknown>;
  const label = (e.labelStyle ?? {}) as Record<string, unknown>;
  const bg = (e.labelBgStyle ?? {}) as Record<string, unknown>;
  return `${e.source}>${e.target}|${e.type}|${e.animated}|${style.stroke}|${style.strokeWidth}|${style.opacity}|${String(e.label)}|${label.fill}|${bg.fill}`;
};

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

/** A canvas pipeline bound to the run controls; call update with the store's slices on every change. */
export function createCanvasPipeline(ctx: RunControlContext) {
  const nodeIdsOf = memo<Set<string>>();
  const layoutOf = memo<CanvasLayout>();
  const opsOf = memo<ReturnType<typeof runToOperations>>();
  const lastDoneOf = memo<number>();
  const labelOf = memo<(id: string, iter: number | null) => string>();
  const nodesOf = memo<CanvasNode[]>();
  const idsOf = memo<Set<string>>();
  const edgesOf = memo<CanvasEdge[]>();
  const layeredOf = memo<LayeredLayout>();
  const savedOf = memo<Record<string, Point>>();
  const placedNodesOf = memo<CanvasNode[]>();
  const placedEdgesOf = memo<CanvasEdge[]>();
  const runToOf = memo<(id: string, iter: number | null) => void>();
  let previousEdges = new Map<string, CanvasEdge>();
  const toggle = (groupId: string) => ctx.store.getState().toggleGroupCollapse(groupId);

  return function update(inp: CanvasInputs): LiveCanvas {
    // Only screenshots under a drawn node's bare id change card heights.
    const nodeIds = nodeIdsOf([inp.flowJson], () => new Set((Array.isArray(inp.flowJson?.nodes) ? inp.flowJson!.nodes! : []).map((n) => n?.id)));
    const shotKeys = Object.keys(inp.screenshots)
      .filter((k) => nodeIds.has(k))
      .join('\n');
    const layout = layoutOf([inp.flowJson, inp.showScreenshots, inp.collapsedGroups, shotKeys], () =>
      buildCanvasLayout(inp.flowJson, inp.showScreenshots, inp.collapsedGroups, new Set(shotKeys === '' ? [] : shotKeys.split('\n'))),
    );
    const ops = opsOf([layout.positioned], () => runToOperations(layout.positioned, ctx));
    // Edges and run-to labels read only the states of drawn entries, never those of loop iterations.
    const entryStates = layout.positioned.map((e) => inp.nstate[nodeStateKey(e.node.id, e.iter)] ?? 'idle').join(',');
    const lastDone = lastDoneOf([layout, entryStates], () =>
      getLastDoneIndex(layout.positioned, (id, iter) => inp.nstate[nodeStateKey(id, iter)] ?? 'idle'),
    );
    const getRunToText = labelOf([ops, lastDone], () => (id: string, iter: number | null) => runToLabel(ops.findQueueIndex(id, iter), lastDone));
    const runToNode = runToOf([ops], () => (id: string, iter: number | null) => void ops.runToNode(id, iter, ctx.store.getState().runId));
    const nodes = nodesOf([layout, getRunToText, runToNode, inp.runTargetId, inp.runTargetIter], () =>
      toCanvasNodes(layout.positioned, runToNode, getRunToText, inp.runTargetId, inp.runTargetIter, layout.groupBoxes, toggle),
    );
    const ids = idsOf([nodes], () => new Set(nodes.map((n) => n.id)));
    const edges = edgesOf([layout, entryStates, ids], () => toCanvasEdges(layout.edges, inp.nstate, ids));
    const layered = layeredOf([layout], () => cachedLayeredLayout(layout.positioned, layout.groupBoxes, layout.edges));
    const flowId = typeof inp.flowJson?.id === 'string' ? inp.flowJson.id : '';
    const saved = savedOf([flowId, layout], () => readSavedPositions(flowId));
    const placedNodes = placedNodesOf([nodes, layered, saved], () => placeElements(nodes, [], layered, saved).nodes);
    const placedEdges = placedEdgesOf([edges], () => {
      const kept = placeElements([], edges, layered, saved).edges.map((e) => {
        const before = previousEdges.get(e.id);
        return before && lookKey(before) === lookKey(e) ? before : e;
      });
      previousEdges = new Map(kept.map((e) => [e.id, e]));
      return kept;
    });
    return { nodes: placedNodes, edges: placedEdges, queue: layout.positioned, getRunToText, runToNode };
  };
}
