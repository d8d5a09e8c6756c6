// The Workflows screen: the catalogue while no flow is open, else the live run view with the input panel.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { RunDialogs } from "../runner/RunDialogs";
import { useRunnerEvents } from "../runner/useRunnerEvents";
import { useRunnerStore } from "../runner/useRunnerStore";
import { runnerContext } from "../runner/runnerRuntime";
import { backToFlowList, runAtOnce } from "../runner/runControls";
import type { FlowJson } from "../runner/runnerStore";
import type { FlowInputDef } from "../shell/records";
import { lazyView } from "../shell/lazyView";
import { FlowCatalog, type FlowHandOver } from "./FlowCatalog";
import { useStoreCatalogStore } from "../store/catalogStore";
import { flowNeedsBrowser, type InputValues } from "./runFormRules";
import "./flows.css";

// The live view is a chunk of its own, loaded when a flow is first opened (the canvas it draws on comes with the
// flow detail, which the catalogue preloads).
const FlowLiveView = lazyView(() => import("./FlowLiveView"), "FlowLiveView");

export interface RerunRequest {
  flowJson: FlowJson;
  vars?: InputValues | null;
  profileId?: string | null;
}

export interface RunnerPageProps {
  flowJson?: FlowJson | null;
  runningCount?: number;
  failedCount?: number;
  profileCount?: number;
  onOpenExecutions?: (flowId: string, runId?: string | null) => void;
  pendingRerun?: RerunRequest | null;
  onRerunConsumed?: () => void;
  pendingOpenFlowId?: string | null;
  onOpenFlowConsumed?: () => void;
  onOpenAgentSettings?: () => void;
}

interface PendingRun {
  flow: FlowJson;
  values: InputValues;
  profileId: string | null;
  headless: boolean;
  keepTab: boolean;
}

/** The full-size image of the runner store; Escape, the overlay or the close button close it. */
export function Lightbox() {
  const src = useRunnerStore((s) => s.lightboxSrc);
  useEffect(() => {
    if (!src) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") useRunnerStore.getState().closeLightbox();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [src]);
  if (!src) return null;
  const close = () => useRunnerStore.getState().closeLightbox();
  return (
    <div className="runner-lightbox-overlay" onClick={close}>
      <div className="runner-lightbox-content" onClick={(e) => e.stopPropagation()}>
        <img src={src} alt="Preview" />
        <button type="button" className="runner-lightbox-close" aria-label="Close" onClick={close}>
          ✕
        </button>
      </div>
    </div>
  );
}

export function RunnerPage(props: RunnerPageProps) {
  const { flowJson: shellFlow = null, pendingRerun = null, onRerunConsumed } = props;
  useRunnerEvents();
  const storeFlows = useStoreCatalogStore((s) => s.flows);
  const storeInstalled = useStoreCatalogStore((s) => s.installed);
  const storeCatalog = useMemo(() => ({ flows: storeFlows, installed: storeInstalled }), [storeFlows, storeInstalled]);
  const [openedFlow, setOpenedFlow] = useState<FlowJson | null>(null);
  const [inputValues, setInputValues] = useState<InputValues>({});
  const [profileId, setProfileId] = useState<string | null>(null);
  const [headless, setHeadless] = useState(false);
  const [keepTab, setKeepTab] = useState(false);
  const [inputDefs, setInputDefs] = useState<FlowInputDef[]>([]);
  const [flowId, setFlowId] = useState("");
  const pendingRun = useRef<PendingRun | null>(null);
  const autoRunStarted = useRef(false);
  const openFlow = shellFlow ?? openedFlow;

  useEffect(() => {
    const store = useRunnerStore.getState();
    store.setFlowJson(openFlow);
    const pending = pendingRun.current;
    if (pending && openFlow && !autoRunStarted.current) {
      autoRunStarted.current = true;
      pendingRun.current = null;
      void runAtOnce(runnerContext, pending.flow, {
        inputValues: pending.values,
        profileId: pending.profileId,
        headless: pending.headless,
        keepTab: pending.keepTab,
      });
      return;
    }
    if (!store.running) store.reset();
  }, [openFlow]);

  useEffect(() => {
    if (!pendingRerun || !pendingRerun.flowJson) return;
    const vars = pendingRerun.vars && typeof pendingRerun.vars === "object" ? pendingRerun.vars : {};
    pendingRun.current = {
      flow: pendingRerun.flowJson,
      values: vars,
      profileId: pendingRerun.profileId ?? null,
      headless: false,
      keepTab: false,
    };
    autoRunStarted.current = false;
    setOpenedFlow(pendingRerun.flowJson);
    setInputValues(vars);
    setProfileId(pendingRerun.profileId ?? null);
    setFlowId(
      pendingRerun.flowJson.id !== undefined && pendingRerun.flowJson.id !== null
        ? String(pendingRerun.flowJson.id)
        : "",
    );
    onRerunConsumed?.();
  }, [pendingRerun, onRerunConsumed]);

  const handOver: FlowHandOver = useCallback((flow, values, profile, hl, defs, id, keep) => {
    pendingRun.current = { flow, values, profileId: profile, headless: hl, keepTab: keep };
    setOpenedFlow(flow);
    setInputValues(values);
    setProfileId(profile);
    setHeadless(hl);
    setKeepTab(keep);
    setInputDefs(defs);
    setFlowId(id);
  }, []);

  const back = () => {
    backToFlowList(runnerContext);
    autoRunStarted.current = false;
    setOpenedFlow(null);
    setInputValues({});
    setProfileId(null);
  };

  return (
    <div className="runner-root">
      {openFlow ? (
        <FlowLiveView
          flowId={flowId}
          inputDefs={inputDefs}
          inputValues={inputValues}
          profileId={profileId}
          headless={headless}
          keepTab={keepTab}
          needsBrowser={flowNeedsBrowser(openFlow)}
          canGoBack={!shellFlow}
          setInputValues={setInputValues}
          setProfile={(id, hl) => {
            setProfileId(id);
            setHeadless(hl);
          }}
          setHeadless={setHeadless}
          setKeepTab={setKeepTab}
          onBack={back}
        />
      ) : (
        <FlowCatalog
          storeCatalog={storeCatalog}
          onSelect={handOver}
          runningCount={props.runningCount}
          failedCount={props.failedCount}
          profileCount={props.profileCount}
          onOpenExecutions={props.onOpenExecutions}
          pendingOpenFlowId={props.pendingOpenFlowId}
          onOpenFlowConsumed={props.onOpenFlowConsumed}
          onOpenAgentSettings={props.onOpenAgentSettings}
        />
      )}
      {openFlow && <RunDialogs />}
      <Lightbox />
    </div>
  );
}
