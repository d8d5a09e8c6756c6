// The flow catalogue's store: the listing, the open flow with its run form, the filters and the pending actions.
import { createStore } from "zustand/vanilla";
import { errorText } from "../shell/bridge";
import { commands } from "../shell/commands";
import { toast } from "../shell/toast";
import type { FlowInputDef, FlowSummary, LoadedFlow, ProfileEntry } from "../shell/records";
import type { FlowJson } from "../runner/runnerStore";
import type { SortOrder } from "./catalogModel";
import { JSON_FILTER } from "./flowsApi";
import { importNotice, revertedToBundledText, type MetaSave } from "./flowMeta";
import {
  chooseLoadedProfile,
  initialInputValues,
  INITIAL_RUN_FORM,
  readRememberedProfileId,
  type RunFormState,
} from "./runFormRules";

type Translate = (key: string, params?: Record<string, unknown>) => string;

export interface CatalogFields {
  flows: FlowSummary[];
  profiles: ProfileEntry[];
  loading: boolean;
  error: string | null;
  notice: string | null;
  importing: boolean;
  search: string;
  tagFilter: string | null;
  sortOrder: SortOrder;
  showInternal: boolean;
  tagsExpanded: boolean;
  selectedFlow: FlowSummary | null;
  flowJson: FlowJson | null;
  runForm: RunFormState;
  metaEditorFlow: FlowSummary | null;
  deleteCandidate: FlowSummary | null;
  aiDialogOpen: boolean;
}

export interface CatalogOperations {
  patch(changes: Partial<CatalogFields>): void;
  patchRunForm(changes: Partial<RunFormState>): void;
  /** Lists flows and profiles together; only the latest load started is applied. */
  load(): Promise<void>;
  /** Lists the flows again without the loading state; failures are ignored. */
  refreshFlows(): Promise<void>;
  /** Shows a flow's detail and loads its file; only the latest open is applied. */
  openFlow(flow: FlowSummary): Promise<void>;
  back(): void;
  duplicate(flow: FlowSummary): Promise<void>;
  /** The open dialog, then the import; a second call while one runs does nothing. */
  importFlow(t: Translate): Promise<void>;
  exportFlow(flow: FlowSummary, t: Translate): Promise<void>;
  confirmDelete(): Promise<void>;
  applyMeta(flowId: string, patch: MetaSave["patch"]): void;
  /** Drops every answer that arrives later; the screen calls it when it leaves. */
  dispose(): void;
}

export type CatalogState = CatalogFields & CatalogOperations;

export const inputsOf = (f: FlowSummary): FlowInputDef[] => (Array.isArray(f.inputs) ? f.inputs : []);

function initialFields(): CatalogFields {
  return {
    flows: [],
    profiles: [],
    loading: true,
    error: null,
    notice: null,
    importing: false,
    search: "",
    tagFilter: null,
    sortOrder: "newest",
    showInternal: false,
    tagsExpanded: false,
    selectedFlow: null,
    flowJson: null,
    runForm: INITIAL_RUN_FORM,
    metaEditorFlow: null,
    deleteCandidate: null,
    aiDialogOpen: false,
  };
}

/** Builds a catalogue store; each mounted catalogue has its own, so its state ends with the screen. */
export function createCatalogStore() {
  let alive = true;
  let loadTicket = 0;
  let openTicket = 0;
  let importBusy = false;

  return createStore<CatalogState>()((set, get) => {
    const clearBanners = () => set({ error: null, notice: null });
    const fail = (e: unknown) => {
      if (alive) set({ error: errorText(e) });
    };
    return {
      ...initialFields(),

      patch: (changes) => set(changes),
      patchRunForm: (changes) => set((s) => ({ runForm: { ...s.runForm, ...changes } })),

      load: async () => {
        const ticket = ++loadTicket;
        set({ loading: true, error: null });
        try {
          const [flowList, profileList] = await Promise.all([commands.listFlowFiles(), commands.listProfiles()]);
          if (!alive || ticket !== loadTicket) return;
          const profiles = Array.isArray(profileList) ? profileList : [];
          set({ flows: Array.isArray(flowList) ? flowList : [], profiles });
          const chosen = chooseLoadedProfile(profiles, readRememberedProfileId());
          if (chosen) get().patchRunForm({ profileId: chosen.profileId, headless: chosen.headless });
          set({ loading: false });
        } catch (e) {
          if (!alive || ticket !== loadTicket) return;
          set({ error: errorText(e), loading: false });
        }
      },

      refreshFlows: async () => {
        try {
          const list = await commands.listFlowFiles();
          if (alive && Array.isArray(list)) set({ flows: list });
        } catch {
          // the next listing tries again
        }
      },

      openFlow: async (flow) => {
        const ticket = ++openTicket;
        set({ selectedFlow: flow, flowJson: null, error: null });
        try {
          const loaded: LoadedFlow = await commands.loadFlowFile(flow.id);
          if (!alive || ticket !== openTicket) return;
          set({ flowJson: loaded as FlowJson });
          get().patchRunForm({ inputValues: initialInputValues(inputsOf(flow), loaded) });
        } catch (e) {
          if (alive && ticket === openTicket) set({ error: errorText(e) });
        }
      },

      back: () => {
        openTicket++;
        set({ selectedFlow: null, flowJson: null, error: null });
        get().patchRunForm({ inputValues: {} });
      },

      duplicate: async (flow) => {
        clearBanners();
        try {
          await commands.duplicateFlowFile(flow.id);
          await get().load();
        } catch (e) {
          fail(e);
        }
      },

      importFlow: async (t) => {
        if (importBusy) return;
        importBusy = true;
        clearBanners();
        set({ importing: true });
        try {
          const answer = await commands.openDialog({
            title: t("wf.header.import"),
            multiple: false,
            filters: [JSON_FILTER],
          });
          if (typeof answer !== "string" || answer === "") return;
          const result = await commands.importFlowFile(answer);
          if (alive) set({ notice: importNotice(result, t) });
          await get().load();
        } catch (e) {
          fail(e);
        } finally {
          importBusy = false;
          if (alive) set({ importing: false });
        }
      },

      exportFlow: async (flow, t) => {
        clearBanners();
        try {
          const path = await commands.saveDialog({
            title: t("wf.card.export"),
            defaultPath: `${flow.id}.json`,
            filters: [JSON_FILTER],
          });
          if (typeof path !== "string" || path === "") return;
          const written = await commands.exportFlowFile(flow.id, path);
          if (alive) set({ notice: t("wf.export.success", { path: written }) });
        } catch (e) {
          fail(e);
        }
      },

      confirmDelete: async () => {
        const flow = get().deleteCandidate;
        if (!flow) return;
        clearBanners();
        try {
          const answer = await commands.deleteFlowFile(flow.id);
          await get().load();
          if (alive && answer && answer.revertedToBundled) toast.ok(revertedToBundledText(flow));
        } catch (e) {
          fail(e);
        } finally {
          if (alive) set({ deleteCandidate: null });
        }
      },

      applyMeta: (flowId, patch) =>
        set((s) => ({ flows: s.flows.map((f) => (f.id === flowId ? { ...f, ...patch } : f)) })),

      dispose: () => {
        alive = false;
      },
    };
  });
}

export type CatalogStoreApi = ReturnType<typeof createCatalogStore>;
