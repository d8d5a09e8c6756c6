// State the shell holds for the page's life: what outlives a screen or is shared by screens and dialogs.
import { create } from "zustand";
import { errorText } from "./bridge";
import { INITIAL_SCREEN, type LibraryFilter, type ScreenKey } from "./navigation";
import type {
  FlowSummary,
  LibraryItem,
  OpenBrowserInfo,
  ProfileEntry,
  ProfileSettings,
  ProxyEntry,
  QueueSnapshot,
  RemoteCheckResult,
  RestApiInfo,
  WorkerStatus,
  WorkflowDefinition,
} from "./records";
import { toast } from "./toast";

export const ERROR_TOAST_TITLE = "Có lỗi xảy ra";

export interface ProxyDraft {
  name: string;
  server: string;
  protocol: string;
  username: string;
  password: string;
  notes: string;
}

export const EMPTY_PROXY_DRAFT: ProxyDraft = {
  name: "",
  server: "",
  protocol: "http",
  username: "",
  password: "",
  notes: "",
};

export interface ShellData {
  activeNav: ScreenKey;
  runnerFlowJson: unknown | null;
  pendingRerun: unknown | null;
  pendingOpenFlowId: string | null;
  initialFlowId: string | null;
  initialRunId: string | null;
  runsScreenKey: number;
  status: WorkerStatus | null;
  error: string;
  profiles: ProfileEntry[];
  proxies: ProxyEntry[];
  activeProfileId: string | null;
  openBrowsers: string[];
  openBrowserInfos: OpenBrowserInfo[];
  profilesBaseDir: string;
  globalHeadless: boolean;
  autoStartEnabled: boolean;
  profileSettings: ProfileSettings | null;
  libraryItems: LibraryItem[];
  libraryFilter: LibraryFilter;
  selectedLibraryPath: string | null;
  isLibraryModalOpen: boolean;
  restApiInfo: RestApiInfo | null;
  queueSnapshot: QueueSnapshot;
  flowFiles: FlowSummary[];
  workflows: WorkflowDefinition[];
  // Profile and proxy dialogs.
  showCreateModal: boolean;
  newProfileName: string;
  newProfileProxy: string;
  newProfileBrowserType: string;
  newProfileProxyId: string;
  newProfileRemoteApiUrl: string;
  newProfileRemoteProfileId: string;
  newProfileLocale: string;
  creatingProfile: boolean;
  editingProxy: ProxyEntry | null;
  proxyDraft: ProxyDraft;
  savingProxy: boolean;
  showProxyModal: boolean;
  confirmDeleteProxyId: string | null;
  confirmDeleteProxyName: string;
  confirmDeleteId: string | null;
  confirmDeleteName: string;
  openingRemoteId: string | null;
  checkingRemoteId: string | null;
  remoteCheckResult: RemoteCheckResult | null;
  editingProxyId: string | null;
  editingProxyValue: string;
}

export const INITIAL_SHELL_DATA: ShellData = {
  activeNav: INITIAL_SCREEN,
  runnerFlowJson: null,
  pendingRerun: null,
  pendingOpenFlowId: null,
  initialFlowId: null,
  initialRunId: null,
  runsScreenKey: 0,
  status: null,
  error: "",
  profiles: [],
  proxies: [],
  activeProfileId: null,
  openBrowsers: [],
  openBrowserInfos: [],
  profilesBaseDir: "",
  globalHeadless: false,
  autoStartEnabled: true,
  profileSettings: null,
  libraryItems: [],
  libraryFilter: "all",
  selectedLibraryPath: null,
  isLibraryModalOpen: false,
  restApiInfo: null,
  queueSnapshot: { items: [], openBrowserProfileIds: [] },
  flowFiles: [],
  workflows: [],
  showCreateModal: false,
  newProfileName: "",
  newProfileProxy: "",
  newProfileBrowserType: "cloak",
  newProfileProxyId: "",
  newProfileRemoteApiUrl: "",
  newProfileRemoteProfileId: "",
  newProfileLocale: "en-US",
  creatingProfile: false,
  editingProxy: null,
  proxyDraft: EMPTY_PROXY_DRAFT,
  savingProxy: false,
  showProxyModal: false,
  confirmDeleteProxyId: null,
  confirmDeleteProxyName: "",
  confirmDeleteId: null,
  confirmDeleteName: "",
  openingRemoteId: null,
  checkingRemoteId: null,
  remoteCheckResult: null,
  editingProxyId: null,
  editingProxyValue: "",
};

export interface ShellActions {
  patch: (changes: Partial<ShellData>) => void;
  /** Shows a failure as the shell's error notice; blank texts show nothing. */
  setError: (failure: unknown) => void;
  /** A click on a navigation entry. */
  selectNav: (key: ScreenKey) => void;
  openExecutionsFromDashboard: (flowId?: string | null, runId?: string | null) => void;
  openExecutionsFromRunner: (flowId: string, runId?: string | null) => void;
  rerunFromRuns: (request: unknown) => void;
  openFlowFromRuns: (flowId: string) => void;
}

export type ShellStore = ShellData & ShellActions;

export const useShellStore = create<ShellStore>((set, get) => ({
  ...INITIAL_SHELL_DATA,
  patch: (changes) => set(changes),
  setError: (failure) => {
    const text = (typeof failure === "string" ? failure : errorText(failure)).trim();
    set({ error: text });
    if (text) toast.error(ERROR_TOAST_TITLE, text);
    set({ error: "" });
  },
  selectNav: (key) => {
    if (key === "execution") {
      set({ initialFlowId: null, initialRunId: null, runsScreenKey: get().runsScreenKey + 1 });
    }
    set({ activeNav: key });
  },
  openExecutionsFromDashboard: (flowId, runId) =>
    set({
      initialFlowId: flowId ?? null,
      initialRunId: runId ?? null,
      runsScreenKey: get().runsScreenKey + 1,
      activeNav: "execution",
    }),
  openExecutionsFromRunner: (flowId, runId) =>
    set({ initialFlowId: flowId, initialRunId: runId ?? null, activeNav: "execution" }),
  rerunFromRuns: (request) => set({ runnerFlowJson: null, pendingRerun: request, activeNav: "runner" }),
  openFlowFromRuns: (flowId) => set({ runnerFlowJson: null, pendingOpenFlowId: flowId, activeNav: "runner" }),
}));

/** Back to the state of a fresh page; for tests. */
export function resetShellForTest(): void {
  useShellStore.setState(INITIAL_SHELL_DATA);
}
