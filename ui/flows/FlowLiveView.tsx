// An opened flow on the Workflows screen: toolbar, input panel, the live canvas and the side panel.
import { useState } from "react";
import { RunnerToolbar } from "../runner/RunnerToolbar";
import { RunnerCanvasProvider } from "../runner/RunnerCanvas";
import { RunnerSidePanel } from "../runner/RunnerSidePanel";
import { useLiveCanvas } from "../runner/useLiveCanvas";
import { runnerContext } from "../runner/runnerRuntime";
import { resetRun, runAll, stopRun } from "../runner/runControls";
import type { InputDef } from "../runner/apiUsage";
import type { FlowInputDef } from "../shell/records";
import { RunInputPanel } from "./RunForm";
import type { InputValues } from "./runFormRules";

const toSideDefs = (defs: readonly FlowInputDef[]): InputDef[] =>
  defs.map((d) => ({
    name: d.name,
    typeName: d.typeName ?? undefined,
    required: d.required,
    default: d.default,
    description: d.description,
  }));

export function FlowLiveView(p: {
  flowId: string;
  inputDefs: FlowInputDef[];
  inputValues: InputValues;
  profileId: string | null;
  headless: boolean;
  keepTab: boolean;
  needsBrowser: boolean;
  canGoBack: boolean;
  setInputValues: (v: InputValues) => void;
  setProfile: (id: string, headless: boolean) => void;
  setHeadless: (v: boolean) => void;
  setKeepTab: (v: boolean) => void;
  onBack: () => void;
}) {
  const canvas = useLiveCanvas(p.flowId);
  const [inputPanelOpen, setInputPanelOpen] = useState(false);
  const [sidePanelOpen, setSidePanelOpen] = useState(true);
  const options = { inputValues: p.inputValues, profileId: p.profileId, headless: p.headless, keepTab: p.keepTab };
  return (
    <>
      <RunnerToolbar
        onRunAll={() => void runAll(runnerContext, options)}
        onStop={() => void stopRun(runnerContext)}
        onReset={() => resetRun(runnerContext)}
        onBack={p.canGoBack ? p.onBack : undefined}
        onShowInputs={() => setInputPanelOpen((o) => !o)}
        inputPanelOpen={inputPanelOpen}
      />
      <div className="runner-main">
        <RunInputPanel
          open={inputPanelOpen}
          flowId={p.flowId}
          inputDefs={p.inputDefs}
          inputValues={p.inputValues}
          profileId={p.profileId}
          headless={p.headless}
          keepTab={p.keepTab}
          flowNeedsBrowser={p.needsBrowser}
          onClose={() => setInputPanelOpen(false)}
          onInputChange={(name, value) => p.setInputValues({ ...p.inputValues, [name]: value })}
          onProfileChange={p.setProfile}
          onHeadlessChange={p.setHeadless}
          onKeepTabChange={p.setKeepTab}
          onRun={() => {
            setInputPanelOpen(false);
            runAll(runnerContext, options).catch(() => undefined);
          }}
        />
        <RunnerCanvasProvider nodes={canvas.nodes} edges={canvas.edges} />
        <RunnerSidePanel
          queue={canvas.queue}
          onRunTo={canvas.runToNode}
          getRunToText={canvas.getRunToText}
          open={sidePanelOpen}
          onToggle={() => setSidePanelOpen((o) => !o)}
          flowId={p.flowId}
          inputDefs={toSideDefs(p.inputDefs)}
          inputValues={p.inputValues}
          profileId={p.profileId}
        />
      </div>
    </>
  );
}
