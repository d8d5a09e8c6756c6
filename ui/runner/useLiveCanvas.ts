// The live canvas of the runner screen over the runner store.
import { useLayoutEffect, useRef } from "react";
import { useRunnerStore } from "./useRunnerStore";
import { runnerContext } from "./runnerRuntime";
import { createCanvasPipeline, type LiveCanvas } from "./canvasPipeline";

export type { LiveCanvas } from "./canvasPipeline";

/**
 * Canvas elements of the store's open flow, placed as the arrangement saved for `flowId` (none for an empty id); the
 * layered layout runs only when the flow's structure changes.
 */
export function useLiveCanvas(flowId: string): LiveCanvas {
  const pipeline = useRef<ReturnType<typeof createCanvasPipeline> | null>(null);
  pipeline.current ??= createCanvasPipeline(runnerContext);
  const flowJson = useRunnerStore((s) => s.flowJson);
  const showScreenshots = useRunnerStore((s) => s.showScreenshots);
  const collapsedGroups = useRunnerStore((s) => s.collapsedGroups);
  const screenshots = useRunnerStore((s) => s.screenshots);
  const screenshotsVersion = useRunnerStore((s) => s.screenshotsVersion);
  const nstate = useRunnerStore((s) => s.nstate);
  const nstateVersion = useRunnerStore((s) => s.nstateVersion);
  const drawnIter = useRunnerStore((s) => s.drawnIter);
  const drawnIterVersion = useRunnerStore((s) => s.drawnIterVersion);
  const runTargetId = useRunnerStore((s) => s.runTargetId);
  const runTargetIter = useRunnerStore((s) => s.runTargetIter);
  const nodeChanges = useRunnerStore((s) => s.nodeChanges);
  const publish = pipeline.current.publishLabels;
  useLayoutEffect(publish);
  return pipeline.current({
    flowJson,
    flowId,
    showScreenshots,
    collapsedGroups,
    screenshots,
    screenshotsVersion,
    nstate,
    nstateVersion,
    drawnIter,
    drawnIterVersion,
    runTargetId,
    runTargetIter,
    nodeChanges,
  });
}
