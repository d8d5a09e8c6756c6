// One recorded run as a read-only replay: canvas, inputs, result, output files, node detail, re-run.
import { useEffect, useMemo, useState } from "react";
import { Lightbox } from "../flows/RunnerPage";
import { applyLayout } from "../runner/applyLayout";
import { buildCanvasLayout } from "../runner/canvasLayout";
import { toCanvasElements } from "../runner/canvasElements";
import { RunnerCanvasProvider, type ReplayRecord } from "../runner/RunnerCanvas";
import { nodeStateKey, type FlowJson } from "../runner/runnerStore";
import { useRunnerStore } from "../runner/useRunnerStore";
import { errorText } from "../shell/bridge";
import { useT } from "../shell/i18n/locale";
import { RunSourcePill } from "./ExecutionRow";
import { getExecution, type ExecutionDetail } from "./historyApi";
import { OutputPathsList } from "./OutputPathsList";
import { buildRerunRequest, replayStateFromEvents, type RerunMode, type RerunRequest } from "./replay";
import { RerunDialog } from "./RerunDialog";
import { runStatusLabel } from "./runFormat";
import { useRunScreenshots } from "./runScreenshots";
import { ValueTable } from "./ValueViewer";

const NO_GROUPS: ReadonlySet<string> = new Set();
const noRunTo = () => undefined;
const noRunToText = () => "";

function BackButton({ onBack }: { onBack: () => void }) {
  const t = useT();
  return (
    <button type="button" className="exec-btn exec-back" onClick={onBack}>
      {"← "}
      {t("exec.back")}
    </button>
  );
}

/** The replay canvas of the run's snapshot, with its saved positions. */
function useReplayElements(detail: ExecutionDetail, nstate: ReplayRecord["nstate"], shotNames: Record<string, string>) {
  const snapshot = (detail.flow_snapshot ?? null) as FlowJson | null;
  const flowId = detail.flow_id ?? "";
  return useMemo(() => {
    if (!snapshot) return { nodes: [], edges: [] };
    const layout = buildCanvasLayout(snapshot, true, NO_GROUPS, new Set(Object.keys(shotNames)));
    const el = toCanvasElements(
      layout.positioned,
      layout.edges,
      noRunTo,
      noRunToText,
      null,
      null,
      nstate,
      layout.groupBoxes,
      noRunTo,
    );
    return applyLayout(el.nodes, el.edges, layout.positioned, layout.edges, layout.groupBoxes, flowId);
  }, [snapshot, flowId, nstate, shotNames]);
}

function NodeDetail({
  selectedKey,
  detail,
  shot,
}: {
  selectedKey: string | null;
  detail: ReturnType<typeof replayStateFromEvents>["details"][string] | undefined;
  shot: string | undefined;
}) {
  const t = useT();
  const openLightbox = useRunnerStore((s) => s.openLightbox);
  if (selectedKey === null) {
    return (
      <section className="exec-side-section">
        <h4>{t("exec.replay.nodeDetail")}</h4>
        <div className="muted small">{t("exec.replay.pickNode")}</div>
      </section>
    );
  }
  const output = detail?.output;
  const hasOutput = !!output && typeof output === "object" && Object.keys(output).length > 0;
  return (
    <section className="exec-side-section" data-node-key={selectedKey}>
      <h4>{t("exec.replay.nodeTitle", { name: selectedKey })}</h4>
      {detail?.error ? (
        <div className="exec-error exec-node-err">
          {detail.errorCode && detail.errorCode !== "unknown" ? (
            <span className="exec-code">{detail.errorCode}</span>
          ) : null}
          {detail.error}
        </div>
      ) : null}
      {typeof detail?.duration === "number" ? (
        <div className="small">{t("exec.replay.ranIn", { ms: detail.duration })}</div>
      ) : null}
      {shot ? (
        <>
          <div className="exec-sub">{t("exec.replay.shotTitle")}</div>
          <img className="exec-shot" src={shot} alt={t("exec.replay.shotAlt")} onClick={() => openLightbox(shot)} />
        </>
      ) : null}
      {hasOutput ? (
        <>
          <div className="exec-sub">{t("exec.replay.nodeWrote")}</div>
          <ValueTable value={output} />
        </>
      ) : null}
    </section>
  );
}

function LoadedReplay({
  detail,
  onBack,
  onRerun,
  onOpenFlow,
}: {
  detail: ExecutionDetail;
  onBack: () => void;
  onRerun: (request: RerunRequest) => void;
  onOpenFlow: (flowId: string) => void;
}) {
  const t = useT();
  const [sideOpen, setSideOpen] = useState(true);
  const [selectedKey, setSelectedKey] = useState<string | null>(null);
  const [rerunOpen, setRerunOpen] = useState(false);
  const [rerunError, setRerunError] = useState<string | null>(null);
  const replay = useMemo(() => replayStateFromEvents(detail.events), [detail.events]);
  const screenshots = useRunScreenshots(detail.run_id, replay.shotNames);
  const elements = useReplayElements(detail, replay.nstate, replay.shotNames);
  const record = useMemo<ReplayRecord>(
    () => ({
      nstate: replay.nstate,
      screenshots,
      selectedKey,
      onSelect: (nodeId, iter) => setSelectedKey(nodeStateKey(nodeId, iter)),
    }),
    [replay.nstate, screenshots, selectedKey],
  );

  const confirmRerun = async (mode: RerunMode) => {
    setRerunOpen(false);
    try {
      const outcome = await buildRerunRequest(detail, mode);
      if (!outcome.ok) {
        setRerunError(outcome.error || t("exec.replay.rerunFailed"));
        return;
      }
      setRerunError(null);
      onRerun(outcome.request);
    } catch (e) {
      setRerunError(errorText(e) || t("exec.replay.rerunFailed"));
    }
  };

  const name = detail.flow_name || detail.flow_id || t("exec.adhoc");
  const paths = Array.isArray(detail.output_paths) ? detail.output_paths : [];
  return (
    <div className="exec-replay">
      <div className="exec-replay-head">
        <BackButton onBack={onBack} />
        <span className={`exec-status exec-status-${detail.status}`}>{runStatusLabel(detail.status, t)}</span>
        <span className="exec-replay-name">{name}</span>
        <RunSourcePill source={detail.source} />
        {detail.profile_id ? (
          <span className="exec-chip">
            {t("exec.replay.profile")}: {detail.profile_id}
          </span>
        ) : null}
        <span className="exec-replay-ro">
          <span className="material-symbols-outlined">visibility</span> {t("exec.replay.readOnly")}
        </span>
        {detail.flow_id && detail.flow_exists === true ? (
          <button
            type="button"
            className="exec-btn exec-open-flow"
            title={t("exec.replay.openFlowTitle")}
            onClick={() => onOpenFlow(detail.flow_id as string)}
          >
            <span className="material-symbols-outlined">open_in_new</span>
            {t("exec.replay.openFlow")}
          </button>
        ) : null}
        <button type="button" className="exec-btn primary exec-rerun" onClick={() => setRerunOpen(true)}>
          {t("exec.replay.rerun")}
        </button>
      </div>
      {detail.error ? <div className="exec-error exec-replay-err">{detail.error}</div> : null}
      {rerunError ? <div className="exec-error exec-rerun-err">{rerunError}</div> : null}
      {detail.flow_changed === true ? (
        <div className="exec-warn exec-replay-warn">
          <span className="material-symbols-outlined">warning</span>
          <span>{t("exec.replay.flowChanged")}</span>
        </div>
      ) : null}
      <div className={`exec-replay-body${sideOpen ? "" : " side-collapsed"}`}>
        <div className="exec-replay-canvas runner-root">
          <RunnerCanvasProvider nodes={elements.nodes} edges={elements.edges} replay={record} />
        </div>
        <div className="exec-side-toggle-col">
          <button
            type="button"
            className="exec-side-toggle"
            title={t(sideOpen ? "exec.replay.collapsePanel" : "exec.replay.expandPanel")}
            aria-label={t(sideOpen ? "exec.replay.collapsePanel" : "exec.replay.expandPanel")}
            aria-expanded={sideOpen}
            onClick={() => setSideOpen(!sideOpen)}
          >
            <span className="material-symbols-outlined">{sideOpen ? "chevron_right" : "chevron_left"}</span>
          </button>
        </div>
        {sideOpen ? (
          <aside className="exec-replay-side">
            <section className="exec-side-section">
              <h4>{t("exec.replay.inputs")}</h4>
              <ValueTable value={detail.vars_json} emptyLabel={t("exec.replay.noInputs")} />
            </section>
            {paths.length > 0 ? (
              <section className="exec-side-section">
                <h4>{t("exec.replay.outputFiles", { count: paths.length })}</h4>
                <OutputPathsList paths={paths} />
              </section>
            ) : null}
            <section className="exec-side-section">
              <h4>{t("exec.replay.result")}</h4>
              <ValueTable
                value={detail.output_json}
                emptyLabel={t(detail.status === "error" ? "exec.replay.noResultError" : "exec.replay.noResult")}
              />
            </section>
            <NodeDetail
              selectedKey={selectedKey}
              detail={selectedKey === null ? undefined : replay.details[selectedKey]}
              shot={selectedKey === null ? undefined : screenshots[selectedKey]}
            />
          </aside>
        ) : null}
      </div>
      <Lightbox />
      {rerunOpen ? (
        <RerunDialog
          run={detail}
          flowChanged={detail.flow_changed === true}
          flowExists={detail.flow_exists === true}
          onCancel={() => setRerunOpen(false)}
          onConfirm={(mode) => void confirmRerun(mode)}
        />
      ) : null}
    </div>
  );
}

export function RunDetail({
  runId,
  onBack,
  onRerun,
  onOpenFlow,
}: {
  runId: string;
  onBack: () => void;
  onRerun: (request: RerunRequest) => void;
  onOpenFlow: (flowId: string) => void;
}) {
  const t = useT();
  const [detail, setDetail] = useState<ExecutionDetail | null>(null);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    let current = true;
    setDetail(null);
    setError(null);
    getExecution(runId).then(
      (d) => {
        if (current) setDetail(d);
      },
      (e) => {
        if (current) setError(errorText(e).trim());
      },
    );
    return () => {
      current = false;
    };
  }, [runId]);

  if (detail)
    return <LoadedReplay key={runId} detail={detail} onBack={onBack} onRerun={onRerun} onOpenFlow={onOpenFlow} />;
  return (
    <div className="exec-panel">
      <div className="exec-toolbar">
        <BackButton onBack={onBack} />
      </div>
      {error !== null ? (
        <div className="exec-error">{error || t("exec.loadFailed")}</div>
      ) : (
        <div className="exec-empty">{t("common.loading")}</div>
      )}
    </div>
  );
}
