// The live canvas's inputs read from a runner store, as a render of the live view reads them.
import type { CanvasInputs } from "../runner/canvasPipeline";
import type { createRunnerStore } from "../runner/runnerStore";

/** Without the change log the pipeline recomputes every card, which is what the log path must match. */
export function canvasInputsOf(store: ReturnType<typeof createRunnerStore>, withChangeLog = true): CanvasInputs {
  const s = store.getState();
  return {
    flowJson: s.flowJson,
    showScreenshots: s.showScreenshots,
    collapsedGroups: s.collapsedGroups,
    screenshots: s.screenshots,
    screenshotsVersion: s.screenshotsVersion,
    nstate: s.nstate,
    nstateVersion: s.nstateVersion,
    drawnIter: s.drawnIter,
    drawnIterVersion: s.drawnIterVersion,
    runTargetId: s.runTargetId,
    runTargetIter: s.runTargetIter,
    nodeChanges: withChangeLog ? s.nodeChanges : undefined,
  };
}
