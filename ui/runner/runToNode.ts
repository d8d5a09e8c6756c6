// Run to node: the label of a card's run action and the signal it sends.
import { nodeStateKey, shownIter, shownKey, type NodeRunState } from "./runnerStore";
import type { RunControlContext } from "./runControls";

export interface QueueEntry {
  node: { id: string };
  iter?: number | null;
}

type StateOf = (nodeId: string, iter: number | null) => NodeRunState;

const iterOf = (e: QueueEntry) => e.iter ?? null;

/** Index of the first entry with that node id and iteration, else -1. */
export function findQueueIndex(queue: readonly QueueEntry[], nodeId: string, iter: number | null = null): number {
  return queue.findIndex((e) => e.node.id === nodeId && iterOf(e) === iter);
}

/** The highest index whose entry is "done", else -1. */
export function getLastDoneIndex(queue: readonly QueueEntry[], stateOf: StateOf): number {
  for (let i = queue.length - 1; i >= 0; i--) {
    if (stateOf(queue[i].node.id, iterOf(queue[i])) === "done") return i;
  }
  return -1;
}

/** The run-to label for an entry at index f with p the last done index. */
export function runToLabel(f: number, p: number): string {
  if (f === -1) return "Run";
  if (p === -1) return f === 0 ? "Run this node" : `Run ${f + 1} nodes to here`;
  if (f <= p) return "Re-run this node";
  if (f === p + 1) return "Run this node";
  return `Run ${f - p} nodes to here`;
}

export interface RunToPlan {
  target: QueueEntry;
  idle: QueueEntry[];
  signal: string;
  failureText: string;
}

/** What run-to-node does for an entry: the entries set idle and the signal; null when it does nothing. */
export function planRunToNode(
  queue: readonly QueueEntry[],
  stateOf: StateOf,
  nodeId: string,
  iter: number | null,
): RunToPlan | null {
  const f = findQueueIndex(queue, nodeId, iter);
  if (f === -1) return null;
  const p = getLastDoneIndex(queue, stateOf);
  const target = queue[f];
  const targetKey = nodeStateKey(target.node.id, iterOf(target));
  if (p !== -1 && p >= f - 1) {
    return {
      target,
      idle: [target],
      signal: `run_from:${targetKey}:stop:${targetKey}`,
      failureText: "run_from failed:",
    };
  }
  const start = p + 1;
  const startEntry = queue[start];
  const startKey = nodeStateKey(startEntry.node.id, iterOf(startEntry));
  return {
    target,
    idle: queue.slice(start, f + 1),
    signal: startKey === targetKey ? `run_from:${targetKey}` : `run_from:${startKey}:stop:${targetKey}`,
    failureText: "run_from:stop failed:",
  };
}

/** The run-to operations over one run queue, bound to the runner store. */
export function runToOperations(queue: readonly QueueEntry[], ctx: RunControlContext) {
  // the states the cards show: a loop body node's is that of the iteration it is drawn in
  const stateOf: StateOf = (id, iter) => {
    const s = ctx.store.getState();
    return s.nstate[shownKey(s.drawnIter, id, iter)] ?? "idle";
  };
  return {
    findQueueIndex: (nodeId: string, iter: number | null = null) => findQueueIndex(queue, nodeId, iter),
    getLastDoneIndex: () => getLastDoneIndex(queue, stateOf),
    getRunToText: (nodeId: string, iter: number | null = null) =>
      runToLabel(findQueueIndex(queue, nodeId, iter), getLastDoneIndex(queue, stateOf)),
    /** Runs the flow up to the entry; does nothing without a run id or for an entry outside the queue. */
    runToNode: (nodeId: string, iter: number | null, runId: string | null): Promise<void> => {
      if (!runId) return Promise.resolve();
      const plan = planRunToNode(queue, stateOf, nodeId, iter ?? null);
      if (!plan) return Promise.resolve();
      const s = ctx.store.getState();
      s.setRunTarget(plan.target.node.id, iterOf(plan.target));
      // the key each card shows: a loop body node's carries the iteration it is drawn in
      for (const e of plan.idle) s.setNodeState(e.node.id, shownIter(s.drawnIter, e.node.id, iterOf(e)), "idle");
      s.setStatus("running");
      s.setRunning(true);
      return ctx.api.signal(runId, plan.signal).then(
        () => undefined,
        (err: unknown) => {
          console.error(plan.failureText, err);
          ctx.notify?.(typeof err === "string" ? err : String(err));
          ctx.store.getState().setStatus("error");
          ctx.store.getState().setRunning(false);
        },
      );
    },
  };
}
