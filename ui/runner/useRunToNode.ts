// Run-to-node operations over the run queue, for the canvas cards and the Detail tab.
import { useMemo } from "react";
import { runnerContext } from "./runnerRuntime";
import { runToOperations, type QueueEntry } from "./runToNode";
import type { RunControlContext } from "./runControls";

/** findQueueIndex, getLastDoneIndex, getRunToText and runToNode over the queue. */
export function useRunToNode(queue: readonly QueueEntry[], ctx: RunControlContext = runnerContext) {
  return useMemo(() => runToOperations(queue, ctx), [queue, ctx]);
}
