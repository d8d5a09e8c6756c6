// The flow catalogue: gallery with search, sort, tags and groups; the detail view with its run form; the dialogs.
import { useEffect, useMemo, useRef, useState } from "react";
import { useStore } from "zustand";
import { useExecutionStream } from "../shell/executionStream";
import { useT } from "../shell/i18n/locale";
import type { FlowInputDef } from "../shell/records";
import type { FlowJson } from "../runner/runnerStore";
import {
  groupFlowsByPrefix,
  internalCount,
  storeInstallStatus,
  tagList,
  visibleFlows,
  type StoreCatalog,
} from "./catalogModel";
import { createCatalogStore, inputsOf, type CatalogStoreApi } from "./catalogStore";
import { CatalogHeader, CatalogTagChips, CatalogToolbar } from "./CatalogToolbar";
import { FlowCard } from "./FlowCard";
import { CreateWithAiModal, DeleteFlowDialog, FlowMetaEditor } from "./FlowDialogs";
import { RunForm } from "./RunForm";
import { flowNeedsBrowser, type InputValues } from "./runFormRules";
import { lazyView } from "../shell/lazyView";

// The detail view draws the flow's diagram: it and the canvas are a chunk of their own, loaded a moment after the
// catalogue has first drawn its flows, so that opening a flow finds them loaded.
const FlowDetail = lazyView(() => import("./FlowDetail"), "FlowDetail");
const DETAIL_PRELOAD_MS = 1000;

export const RUN_FINISHED_REFRESH_MS = 400;

export type FlowHandOver = (
  flowJson: FlowJson,
  inputValues: InputValues,
  profileId: string | null,
  headless: boolean,
  inputDefs: FlowInputDef[],
  flowId: string,
  keepTab: boolean,
) => void;

export interface FlowCatalogProps {
  onSelect: FlowHandOver;
  runningCount?: number;
  failedCount?: number;
  profileCount?: number;
  onOpenExecutions?: (flowId: string, runId?: string | null) => void;
  pendingOpenFlowId?: string | null;
  onOpenFlowConsumed?: () => void;
  onOpenAgentSettings?: () => void;
  /** The flow store's catalogue, once the store screen provides it. */
  storeCatalog?: StoreCatalog | null;
}

/** A catalogue store for the life of the mounted screen, with its first load and its end. */
function useCatalogStore(): CatalogStoreApi {
  const [store] = useState(createCatalogStore);
  useEffect(() => {
    void store.getState().load();
    return () => store.getState().dispose();
  }, [store]);
  return store;
}

/** A burst of finished runs gives one quiet listing, 400 ms after the last. */
function useRefreshAfterRuns(store: CatalogStoreApi): void {
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  useExecutionStream((event) => {
    if (event.type !== "run_finished") return;
    clearTimeout(timer.current);
    timer.current = setTimeout(() => void store.getState().refreshFlows(), RUN_FINISHED_REFRESH_MS);
  });
}

export function FlowCatalog(props: FlowCatalogProps) {
  const {
    onSelect,
    runningCount = 0,
    failedCount = 0,
    profileCount = 0,
    onOpenExecutions,
    pendingOpenFlowId = null,
    onOpenFlowConsumed,
    onOpenAgentSettings,
  } = props;
  const t = useT();
  const store = useCatalogStore();
  useRefreshAfterRuns(store);
  const rootRef = useRef<HTMLDivElement>(null);
  const s = useStore(store);
  const ops = store.getState();

  useEffect(() => {
    if (s.loading) return;
    const preload = setTimeout(FlowDetail.preload, DETAIL_PRELOAD_MS);
    return () => clearTimeout(preload);
  }, [s.loading]);

  useEffect(() => {
    if (!pendingOpenFlowId || s.loading) return;
    const found = s.flows.find((f) => f.id === pendingOpenFlowId);
    if (found) void store.getState().openFlow(found);
    onOpenFlowConsumed?.();
  }, [pendingOpenFlowId, s.loading, s.flows, store, onOpenFlowConsumed]);

  const { flows, search, tagFilter, sortOrder, showInternal } = s;
  const visible = useMemo(
    () => visibleFlows(flows, { search, tagFilter, sortOrder, showInternal }),
    [flows, search, tagFilter, sortOrder, showInternal],
  );
  const tags = useMemo(() => tagList(flows, showInternal), [flows, showInternal]);
  const groups = useMemo(() => groupFlowsByPrefix(visible, search, tagFilter), [visible, search, tagFilter]);
  const internal = useMemo(() => internalCount(flows), [flows]);
  const needsBrowser = flowNeedsBrowser(s.flowJson);

  if (s.loading) {
    return (
      <div className="flow-picker-root" ref={rootRef}>
        <div className="flow-picker-header">
          <div>
            <div className="flow-picker-title">{t("wf.title")}</div>
            <div className="flow-picker-meta">{t("common.loading")}</div>
          </div>
        </div>
        <div className="flow-picker-skeleton">
          {[0, 1, 2].map((i) => (
            <div key={i} className="flow-picker-skeleton-card" />
          ))}
        </div>
      </div>
    );
  }

  if (s.selectedFlow) {
    const flow = s.selectedFlow;
    const defs = inputsOf(flow);
    const back = () => {
      ops.back();
      requestAnimationFrame(() => rootRef.current?.scrollTo?.({ top: 0 }));
    };
    return (
      <FlowDetail
        flow={flow}
        flowJson={s.flowJson}
        needsBrowser={needsBrowser}
        onBack={back}
        onOpenExecutions={onOpenExecutions}
      >
        <RunForm
          state={s.runForm}
          setState={ops.patchRunForm}
          profiles={s.profiles}
          inputDefs={defs}
          needsBrowser={needsBrowser}
          flowLoaded={s.flowJson !== null}
          onRun={() => {
            const { flowJson, runForm } = store.getState();
            if (!flowJson) return;
            onSelect(
              flowJson,
              runForm.inputValues,
              runForm.profileId,
              runForm.headless,
              defs,
              flow.id,
              runForm.keepTab,
            );
          }}
        />
      </FlowDetail>
    );
  }

  return (
    <div className="flow-picker-root" ref={rootRef}>
      <CatalogHeader
        store={store}
        visibleCount={visible.length}
        runningCount={runningCount}
        failedCount={failedCount}
        profileCount={profileCount}
      />
      <CatalogToolbar store={store} internal={internal} />
      <CatalogTagChips store={store} tags={tags} />

      {s.error && <div className="flow-picker-error">{s.error}</div>}
      {s.notice && <div className="flow-picker-notice">{s.notice}</div>}

      {flows.length === 0 ? (
        <div className="flow-picker-empty">
          <div className="flow-picker-empty-title">{t("wf.empty.title")}</div>
          <div className="flow-picker-empty-hint">{t("wf.empty.hint")}</div>
        </div>
      ) : visible.length === 0 ? (
        <div className="flow-picker-empty">{t("wf.empty.noMatch")}</div>
      ) : (
        groups.map((g) => (
          <section key={g.key ?? "__all"} className="fp-group">
            {g.key !== null && (
              <div className="fp-group-head">
                <span>{g.key === "" ? t("wf.group.other") : g.key}</span>
                <span className="fp-group-count">{g.flows.length}</span>
              </div>
            )}
            <div className="fp-gallery">
              {g.flows.map((f) => (
                <FlowCard
                  key={f.id}
                  flow={f}
                  storeStatus={storeInstallStatus(f.id, props.storeCatalog)}
                  onOpen={() => void ops.openFlow(f)}
                  onDuplicate={() => void ops.duplicate(f)}
                  onEdit={() => ops.patch({ metaEditorFlow: f })}
                  onExport={() => void ops.exportFlow(f, t)}
                  onDelete={() => ops.patch({ deleteCandidate: f })}
                />
              ))}
            </div>
          </section>
        ))
      )}

      {s.metaEditorFlow && (
        <FlowMetaEditor
          flow={s.metaEditorFlow}
          onClose={() => ops.patch({ metaEditorFlow: null })}
          onSaved={(p) => ops.applyMeta(s.metaEditorFlow!.id, p)}
        />
      )}
      {s.deleteCandidate && (
        <DeleteFlowDialog
          flow={s.deleteCandidate}
          onCancel={() => ops.patch({ deleteCandidate: null })}
          onConfirm={ops.confirmDelete}
        />
      )}
      {s.aiDialogOpen && (
        <CreateWithAiModal
          onClose={() => ops.patch({ aiDialogOpen: false })}
          onOpenAgentSettings={onOpenAgentSettings}
        />
      )}
    </div>
  );
}
