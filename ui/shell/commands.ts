// Typed wrappers over the back-end commands the shell calls. Arguments are camelCase; failures reject with the
// back end's text.
import { invoke } from "./bridge";
import type {
  FlowFileSummary,
  LibraryItem,
  LoadedFlow,
  OpenBrowserInfo,
  ProfileEntry,
  ProfileSettings,
  ProxyEntry,
  QueueSnapshot,
  RestApiInfo,
  WorkerStatus,
  WorkflowDefinition,
} from "./records";

export const commands = {
  workerStatus: () => invoke<WorkerStatus>("worker_status"),
  getProfileSettings: () => invoke<ProfileSettings>("get_profile_settings"),
  listLibraryItems: () => invoke<LibraryItem[]>("list_library_items"),
  listProfiles: () => invoke<ProfileEntry[]>("list_profiles"),
  getActiveProfileId: () => invoke<string | null>("get_active_profile_id"),
  setActiveProfile: (id: string) => invoke<unknown>("set_active_profile", { id }),
  getProfilesBaseDir: () => invoke<string>("get_profiles_base_dir"),
  getHeadlessMode: () => invoke<boolean>("get_headless_mode"),
  getAutoStartEnabled: () => invoke<boolean>("get_auto_start_enabled"),
  listProxies: () => invoke<ProxyEntry[]>("list_proxies"),
  listOpenBrowsers: () => invoke<OpenBrowserInfo[]>("list_open_browsers"),
  listWorkflows: () => invoke<WorkflowDefinition[]>("list_workflows"),
  getRestApiInfo: () => invoke<RestApiInfo>("get_rest_api_info"),
  getQueueSnapshot: () => invoke<QueueSnapshot>("get_queue_snapshot"),
  listFlowFiles: () => invoke<unknown>("list_flow_files"),
  loadFlowFile: (flowId: string) => invoke<LoadedFlow>("load_flow_file", { flowId }),
  saveFlowMeta: (args: {
    flowId: string;
    title: string | null;
    description: string | null;
    tags: string[];
    coverImage: string | null;
  }) => invoke<unknown>("save_flow_meta", args),
  openFolderPath: (path: string) => invoke<null>("open_folder_path", { path }),
} as const;

export type FlowFileList = FlowFileSummary[];
