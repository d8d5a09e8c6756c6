// The flow catalogue: gallery with search, sort, tags and groups; the detail view with its run form; the actions.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { convertFileSrc, errorText } from "../shell/bridge";
import { useExecutionStream } from "../shell/executionStream";
import { useT } from "../shell/i18n/locale";
import type { FlowJson } from "../runner/runnerStore";
import {
  displayName,
  groupFlowsByPrefix,
  headerProfileCount,
  internalCount,
  storeInstallStatus,
  tagChips,
  tagChipStyle,
  tagList,
  tagsOf,
  visibleFlows,
  type FlowInputDef,
  type FlowSummary,
  type SortOrder,
  type StoreCatalog,
  type StoreInstallStatus,
} from "./catalogModel";
import { importNotice, resolveCoverSrc, revertedToBundledText, type MetaSave } from "./flowMeta";
import { flowCommands, JSON_FILTER } from "./flowsApi";
import { CreateWithAiModal, DeleteFlowDialog, FlowMetaEditor } from "./FlowDialogs";
import { FlowDetail } from "./FlowDetail";
import { Icon } from "./FlowParts";
import { RunForm, type RunFormState } from "./RunForm";
import { chooseLoadedProfile, flowNeedsBrowser, initialInputValues, readRememberedProfileId, type InputValues, type ProfileEntry } from "./runForm";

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

const inputsOf = (f: FlowSummary): FlowInputDef[] => (Array.isArray(f.inputs) ? f.inputs : []);

interface FlowCardProps {
  flow: FlowSummary;
  storeStatus: StoreInstallStatus;
  onOpen: () => void;
  onDuplicate: () => void;
  onEdit: () => void;
  onExport: () => void;
  onDelete: () => void;
}

function FlowCard({ flow, storeStatus, onOpen, onDuplicate, onEdit, onExport, onDelete }: FlowCardProps) {
  const t = useT();
  const name = displayName(flow);
  const cover = resolveCoverSrc(flow.coverImage, flow.coverVersion, convertFileSrc);
  const inputs = inputsOf(flow).length;
  const actions: Array<[string, string, () => void, string]> = [
    ["content_copy", t("wf.card.duplicate"), onDuplicate, ""],
    ["edit", t("wf.card.editInfo"), onEdit, ""],
    ["file_download", t("wf.card.export"), onExport, ""],
    ["delete", t("wf.card.delete"), onDelete, " danger"],
  ];
  return (
    <div className="fp-gallery-card" data-flow-id={flow.id}>
      <button type="button" className={`fp-gallery-cover${cover ? "" : " is-blank"}`} onClick={onOpen} tabIndex={-1}>
        {cover ? <img src={cover} alt="" /> : <span className="fp-gallery-initial">{name.replace(/^_+/, "").charAt(0).toUpperCase()}</span>}
      </button>
      <div className="fp-card-actions">
        {actions.map(([icon, label, act, extra]) => (
          <button key={icon} type="button" className={`fp-card-act${extra}`} title={label} aria-label={label} onClick={(e) => (e.stopPropagation(), act())}>
            <Icon name={icon} />
          </button>
        ))}
      </div>
      <button type="button" className="fp-gallery-body" onClick={onOpen}>
        <span className="fp-gallery-title">{name}</span>
        {flow.title && flow.title !== flow.id && <span className="fp-gallery-id">{flow.id}</span>}
        {flow.description && <span className="fp-gallery-desc">{flow.description}</span>}
        {storeStatus === "outdated" && (
          <span className="fp-store-update-badge">
            <Icon name="update" />
            {t("store.status.outdated")}
          </span>
        )}
        <span className="fp-gallery-footer">
          <span className="fp-gallery-inputs">{inputs > 0 ? t("wf.card.inputs", { count: inputs }) : t("wf.card.noInputs")}</span>
          <span className="fp-gallery-tags">
            {tagsOf(flow)
              .slice(0, 3)
              .map((tag) => (
                <span key={tag} className="fp-gallery-tag" style={tagChipStyle(tag)}>
                  {tag}
                </span>
              ))}
          </span>
        </span>
      </button>
    </div>
  );
}

const INITIAL_RUN_FORM: RunFormState = { inputValues: {}, profileId: null, headless: false, keepTab: false, pickerOpen: false };

export function FlowCatalog(props: FlowCatalogProps) {
  const { onSelect, runningCount = 0, failedCount = 0, profileCount = 0, onOpenExecutions, pendingOpenFlowId = null, onOpenFlowConsumed, onOpenAgentSettings } = props;
  const t = useT();
  const [flows, setFlows] = useState<FlowSummary[]>([]);
  const [profiles, setProfiles] = useState<ProfileEntry[]>([]);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [aiDialogOpen, setAiDialogOpen] = useState(false);
  const [importing, setImporting] = useState(false);
  const [search, setSearch] = useState("");
  const [tagFilter, setTagFilter] = useState<string | null>(null);
  const [sortOrder, setSortOrder] = useState<SortOrder>("newest");
  const [metaEditorFlow, setMetaEditorFlow] = useState<FlowSummary | null>(null);
  const [deleteCandidate, setDeleteCandidate] = useState<FlowSummary | null>(null);
  const [showInternal, setShowInternal] = useState(false);
  const [tagsExpanded, setTagsExpanded] = useState(false);
  const [selectedFlow, setSelectedFlow] = useState<FlowSummary | null>(null);
  const [flowJson, setFlowJson] = useState<FlowJson | null>(null);
  const [runForm, setRunForm] = useState<RunFormState>(INITIAL_RUN_FORM);
  const importingRef = useRef(false);
  const loadTicket = useRef(0);
  const openTicket = useRef(0);
  const rootRef = useRef<HTMLDivElement>(null);
  const alive = useRef(true);
  useEffect(
    () => () => {
      alive.current = false;
    },
    [],
  );

  const patchRunForm = useCallback((p: Partial<RunFormState>) => setRunForm((s) => ({ ...s, ...p })), []);

  /** Lists flows and profiles together; the latest load started is the one shown. */
  const load = useCallback(async (): Promise<void> => {
    const ticket = ++loadTicket.current;
    setLoading(true);
    setError(null);
    try {
      const [flowList, profileList] = await Promise.all([flowCommands.listFlowFiles(), flowCommands.listProfiles()]);
      if (!alive.current || ticket !== loadTicket.current) return;
      const ps = Array.isArray(profileList) ? profileList : [];
      setFlows(Array.isArray(flowList) ? flowList : []);
      setProfiles(ps);
      const chosen = chooseLoadedProfile(ps, readRememberedProfileId());
      if (chosen) patchRunForm({ profileId: chosen.profileId, headless: chosen.headless });
      setLoading(false);
    } catch (e) {
      if (!alive.current || ticket !== loadTicket.current) return;
      setError(errorText(e));
      setLoading(false);
    }
  }, [patchRunForm]);

  useEffect(() => {
    void load();
  }, [load]);

  // A burst of finished runs gives one quiet listing, 400 ms after the last.
  const refreshTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(refreshTimer.current), []);
  useExecutionStream((event) => {
    if (event.type !== "run_finished") return;
    clearTimeout(refreshTimer.current);
    refreshTimer.current = setTimeout(() => {
      flowCommands.listFlowFiles().then(
        (list) => alive.current && Array.isArray(list) && setFlows(list),
        () => undefined,
      );
    }, RUN_FINISHED_REFRESH_MS);
  });

  const openFlow = useCallback(
    async (flow: FlowSummary) => {
      const ticket = ++openTicket.current;
      setSelectedFlow(flow);
      setFlowJson(null);
      setError(null);
      try {
        const loaded = await flowCommands.loadFlowFile(flow.id);
        if (!alive.current || ticket !== openTicket.current) return;
        setFlowJson(loaded as FlowJson);
        patchRunForm({ inputValues: initialInputValues(inputsOf(flow), loaded) });
      } catch (e) {
        if (alive.current && ticket === openTicket.current) setError(errorText(e));
      }
    },
    [patchRunForm],
  );

  useEffect(() => {
    if (!pendingOpenFlowId || loading) return;
    const found = flows.find((f) => f.id === pendingOpenFlowId);
    if (found) void openFlow(found);
    onOpenFlowConsumed?.();
  }, [pendingOpenFlowId, loading, flows, openFlow, onOpenFlowConsumed]);

  const back = () => {
    openTicket.current++;
    setSelectedFlow(null);
    setFlowJson(null);
    patchRunForm({ inputValues: {} });
    setError(null);
    requestAnimationFrame(() => rootRef.current?.scrollTo?.({ top: 0 }));
  };

  const clearBanners = () => {
    setError(null);
    setNotice(null);
  };

  const duplicate = async (flow: FlowSummary) => {
    clearBanners();
    try {
      await flowCommands.duplicateFlowFile(flow.id);
      await load();
    } catch (e) {
      setError(errorText(e));
    }
  };

  const importFlow = async () => {
    if (importingRef.current) return;
    importingRef.current = true;
    clearBanners();
    setImporting(true);
    try {
      const answer = await flowCommands.openDialog({ title: t("wf.header.import"), multiple: false, filters: [JSON_FILTER] });
      if (typeof answer !== "string" || answer === "") return;
      const result = await flowCommands.importFlowFile(answer);
      setNotice(importNotice(result, t));
      await load();
    } catch (e) {
      setError(errorText(e));
    } finally {
      importingRef.current = false;
      if (alive.current) setImporting(false);
    }
  };

  const exportFlow = async (flow: FlowSummary) => {
    clearBanners();
    try {
      const path = await flowCommands.saveDialog({ title: t("wf.card.export"), defaultPath: `${flow.id}.json`, filters: [JSON_FILTER] });
      if (typeof path !== "string" || path === "") return;
      const written = await flowCommands.exportFlowFile(flow.id, path);
      setNotice(t("wf.export.success", { path: written }));
    } catch (e) {
      setError(errorText(e));
    }
  };

  const confirmDelete = async () => {
    const flow = deleteCandidate;
    if (!flow) return;
    clearBanners();
    try {
      const answer = await flowCommands.deleteFlowFile(flow.id);
      await load();
      if (answer && answer.revertedToBundled) setError(revertedToBundledText(flow));
    } catch (e) {
      setError(errorText(e));
    } finally {
      if (alive.current) setDeleteCandidate(null);
    }
  };

  const onMetaSaved = (id: string, patch: MetaSave["patch"]) => setFlows((list) => list.map((f) => (f.id === id ? { ...f, ...patch } : f)));

  const visible = useMemo(() => visibleFlows(flows, { search, tagFilter, sortOrder, showInternal }), [flows, search, tagFilter, sortOrder, showInternal]);
  const tags = useMemo(() => tagList(flows, showInternal), [flows, showInternal]);
  const groups = useMemo(() => groupFlowsByPrefix(visible, search, tagFilter), [visible, search, tagFilter]);
  const internal = useMemo(() => internalCount(flows), [flows]);
  const needsBrowser = flowNeedsBrowser(flowJson);

  if (loading) {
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

  if (selectedFlow) {
    const defs = inputsOf(selectedFlow);
    return (
      <FlowDetail flow={selectedFlow} flowJson={flowJson} needsBrowser={needsBrowser} onBack={back} onOpenExecutions={onOpenExecutions}>
        <RunForm
          state={runForm}
          setState={patchRunForm}
          profiles={profiles}
          inputDefs={defs}
          needsBrowser={needsBrowser}
          flowLoaded={flowJson !== null}
          onRun={() => {
            if (!flowJson) return;
            onSelect(flowJson, runForm.inputValues, runForm.profileId, runForm.headless, defs, selectedFlow.id, runForm.keepTab);
          }}
        />
      </FlowDetail>
    );
  }

  const chips = tagChips(tags, tagFilter, tagsExpanded);
  const shownProfiles = headerProfileCount(profileCount, profiles.length);
  return (
    <div className="flow-picker-root" ref={rootRef}>
      <div className="flow-picker-header">
        <div>
          <div className="flow-picker-title">{t("wf.title")}</div>
          <div className="flow-picker-meta">
            <span>{t("wf.countFlows", { count: visible.length })}</span>
            <span className="flow-picker-meta-sep">·</span>
            <span>{t("wf.countProfiles", { count: shownProfiles })}</span>
            {runningCount > 0 && (
              <>
                <span className="flow-picker-meta-sep">·</span>
                <span className="flow-picker-meta-running">{t("dash.running", { count: runningCount })}</span>
              </>
            )}
            {failedCount > 0 && (
              <>
                <span className="flow-picker-meta-sep">·</span>
                <span className="flow-picker-meta-failed">{`${failedCount} ${t("status.error").toLowerCase()}`}</span>
              </>
            )}
          </div>
        </div>
        <div className="flow-picker-header-actions">
          <button type="button" className="runner-btn flow-picker-refresh-btn" title={t("common.refresh")} aria-label={t("common.refresh")} onClick={() => void load()}>
            <Icon name="refresh" />
          </button>
          <button type="button" className="runner-btn fp-import-btn" disabled={importing} onClick={() => void importFlow()}>
            <Icon name="upload_file" />
            {t("wf.header.import")}
          </button>
          <button type="button" className="runner-btn primary fp-create-ai-btn" onClick={() => setAiDialogOpen(true)}>
            <Icon name="auto_awesome" />
            {t("wf.header.createAi")}
          </button>
        </div>
      </div>

      <div className="fp-toolbar">
        <div className="fp-search-wrap">
          <Icon name="search" />
          <input className="fp-search" placeholder={t("wf.searchPlaceholder")} value={search} onChange={(e) => setSearch(e.target.value)} />
          {search !== "" && (
            <button type="button" className="fp-search-clear" aria-label={t("common.clearSearch")} onClick={() => setSearch("")}>
              <Icon name="close" />
            </button>
          )}
        </div>
        <select className="fp-sort-select" value={sortOrder} onChange={(e) => setSortOrder(e.target.value as SortOrder)}>
          <option value="newest">{t("wf.sort.newest")}</option>
          <option value="oldest">{t("wf.sort.oldest")}</option>
          <option value="name">{t("wf.sort.name")}</option>
        </select>
        {internal > 0 && (
          <button type="button" className={`fp-internal-toggle${showInternal ? " active" : ""}`} title={t("wf.internal.hint")} onClick={() => setShowInternal((v) => !v)}>
            <Icon name={showInternal ? "visibility_off" : "construction"} />
            {showInternal ? t("wf.internal.hide") : t("wf.internal.show", { count: internal })}
          </button>
        )}
      </div>

      {chips.length > 0 && (
        <div className="fp-tag-filters">
          {chips.map((c) =>
            c.kind === "all" ? (
              <button key="__all" type="button" className={`fp-tag-chip${c.active ? " active" : ""}`} onClick={() => setTagFilter(null)}>
                {t("common.all")}
              </button>
            ) : c.kind === "tag" ? (
              <button key={`t:${c.tag}`} type="button" className={`fp-tag-chip${c.active ? " active" : ""}`} onClick={() => setTagFilter(c.active ? null : c.tag)}>
                {c.tag}
              </button>
            ) : c.kind === "expand" ? (
              <button key="__expand" type="button" className="fp-tag-chip fp-tag-expand" onClick={() => setTagsExpanded(true)}>
                {`+${c.hidden} `}
                <Icon name="expand_more" />
              </button>
            ) : (
              <button key="__collapse" type="button" className="fp-tag-chip fp-tag-expand" onClick={() => setTagsExpanded(false)}>
                {t("common.collapse")}
                <Icon name="expand_less" />
              </button>
            ),
          )}
        </div>
      )}

      {error && <div className="flow-picker-error">{error}</div>}
      {notice && <div className="flow-picker-notice">{notice}</div>}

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
                  onOpen={() => void openFlow(f)}
                  onDuplicate={() => void duplicate(f)}
                  onEdit={() => setMetaEditorFlow(f)}
                  onExport={() => void exportFlow(f)}
                  onDelete={() => setDeleteCandidate(f)}
                />
              ))}
            </div>
          </section>
        ))
      )}

      {metaEditorFlow && <FlowMetaEditor flow={metaEditorFlow} onClose={() => setMetaEditorFlow(null)} onSaved={(p) => onMetaSaved(metaEditorFlow.id, p)} />}
      {deleteCandidate && <DeleteFlowDialog flow={deleteCandidate} onCancel={() => setDeleteCandidate(null)} onConfirm={confirmDelete} />}
      {aiDialogOpen && <CreateWithAiModal onClose={() => setAiDialogOpen(false)} onOpenAgentSettings={onOpenAgentSettings} />}
    </div>
  );
}
