// The live run view: toolbar, canvas and side panel over the runner store, with the run dialogs.
import { useState } from "react";
import { RunnerToolbar } from "./RunnerToolbar";
import { RunnerCanvasProvider } from "./RunnerCanvas";
import { RunnerSidePanel } from "./RunnerSidePanel";
import { RunDialogs } from "./RunDialogs";
import { useLiveCanvas } from "./useLiveCanvas";
import { useRunnerEvents } from "./useRunnerEvents";
import { useRunnerStore } from "./useRunnerStore";
import { runnerContext } from "./runnerRuntime";
import { backToFlowList, resetRun, runAll, stopRun } from "./runControls";
import type { RunAllOptions } from "./runnerApi";
import type { InputDef } from "./apiUsage";

export interface RunnerLiveViewProps {
  /** Back to the flow list; the view closes the run and clears the open flow first. */
  onBack?: () => void;
  onShowInputs?: () => void;
  inputPanelOpen?: boolean;
  runOptions?: RunAllOptions;
  inputDefs?: readonly InputDef[];
  profileId?: string | null;
}

export function RunnerLiveView({
  onBack,
  onShowInputs,
  inputPanelOpen,
  runOptions,
  inputDefs,
  profileId = null,
}: RunnerLiveViewProps) {
  useRunnerEvents();
  const flowId = useRunnerStore((s) => (typeof s.flowJson?.id === "string" ? s.flowJson.id : ""));
  const canvas = useLiveCanvas(flowId);
  const [panelOpen, setPanelOpen] = useState(true);
  const back = onBack
    ? () => {
        backToFlowList(runnerContext);
        onBack();
      }
    : undefined;
  return (
    <div className="runner-live">
      <RunnerToolbar
        onRunAll={() => void runAll(runnerContext, runOptions)}
        onStop={() => void stopRun(runnerContext)}
        onReset={() => resetRun(runnerContext)}
        onBack={back}
        onShowInputs={onShowInputs}
        inputPanelOpen={inputPanelOpen}
      />
      <div className="runner-live-main">
        <RunnerCanvasProvider nodes={canvas.nodes} edges={canvas.edges} />
        <RunnerSidePanel
          queue={canvas.queue}
          onRunTo={canvas.runToNode}
          getRunToText={canvas.getRunToText}
          open={panelOpen}
          onToggle={() => setPanelOpen((o) => !o)}
          flowId={flowId}
          inputDefs={inputDefs}
          inputValues={runOptions?.inputValues ?? undefined}
          profileId={profileId ?? runOptions?.profileId ?? null}
        />
      </div>
      <RunDialogs />
    </div>
  );
}
