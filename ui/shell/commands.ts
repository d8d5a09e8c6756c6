// The one typed map of the back-end commands and native dialogs the window calls. Arguments are camelCase;
// failures reject with the back end's text.
import { invoke } from "./bridge";
import type {
  FlowSummary,
  ImportAnswer,
  LibraryItem,
  LoadedFlow,
  OpenBrowserInfo,
  ProfileEntry,
  ProfileSettings,
  ProxyEntry,
  QueueSnapshot,
  RemoteCheckResult,
  RestApiInfo,
  WorkerStatus,
  AccountProfile,
  FlowBackup,
  FlowUpdateInfo,
  FlowWarning,
  InstalledStoreFlow,
  StoreFlowDetail,
  StoreFlowSummary,
  McpAgentEntry,
  McpAgentResult,
  FeedbackContext,
  PolicyConsentStatus,
  WorkflowDefinition,
} from "./records";

export interface FileFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  title: string;
  multiple: boolean;
  directory?: boolean;
  filters?: FileFilter[];
}

export interface FlowMetaArgs {
  flowId: string;
  title: string | null;
  description: string | null;
  tags: string[];
  coverImage: string | null;
}

export interface CreateProfileArgs {
  name: string;
  proxy: string | null;
  proxyId: string | null;
  browserType: string;
  remoteApiUrl: string | null;
  remoteProfileId: string | null;
  locale: string | null;
}

export interface CreateProxyArgs {
  name: string;
  server: string;
  username: string | null;
  password: string | null;
  protocol: string;
  notes: string | null;
}

export interface UpdateProxyArgs {
  id: string;
  name: string;
  server: string;
  username: string;
  password: string;
  protocol: string;
  notes: string;
}

export const commands = {
  // shell and settings
  workerStatus: () => invoke<WorkerStatus>("worker_status"),
  getProfileSettings: () => invoke<ProfileSettings>("get_profile_settings"),
  listLibraryItems: () => invoke<LibraryItem[]>("list_library_items"),
  listWorkflows: () => invoke<WorkflowDefinition[]>("list_workflows"),
  getRestApiInfo: () => invoke<RestApiInfo>("get_rest_api_info"),
  getLibraryMediaToken: () => invoke<string>("get_library_media_token"),
  getQueueSnapshot: () => invoke<QueueSnapshot>("get_queue_snapshot"),
  openFolderPath: (path: string) => invoke<null>("open_folder_path", { path }),
  getMcpEnabled: () => invoke<boolean>("get_mcp_enabled"),
  setMcpEnabled: (enabled: boolean) => invoke<boolean>("set_mcp_enabled", { enabled }),
  getProfilesBaseDir: () => invoke<string>("get_profiles_base_dir"),
  setProfilesBaseDir: (path: string) => invoke<string>("set_profiles_base_dir", { path }),
  getHeadlessMode: () => invoke<boolean>("get_headless_mode"),
  setHeadlessMode: (headless: boolean) => invoke<unknown>("set_headless_mode", { headless }),
  getAutoStartEnabled: () => invoke<boolean>("get_auto_start_enabled"),
  setAutoStartEnabled: (enabled: boolean) => invoke<unknown>("set_auto_start_enabled", { enabled }),
  setOutputDir: (outputDir: string | null) => invoke<ProfileSettings>("set_output_dir", { outputDir }),

  // flows
  listFlowFiles: () => invoke<FlowSummary[]>("list_flow_files"),
  loadFlowFile: (flowId: string) => invoke<LoadedFlow>("load_flow_file", { flowId }),
  saveFlowMeta: (args: FlowMetaArgs) => invoke<unknown>("save_flow_meta", { ...args }),
  duplicateFlowFile: (flowId: string) => invoke<unknown>("duplicate_flow_file", { flowId }),
  importFlowFile: (path: string) => invoke<ImportAnswer>("import_flow_file", { path }),
  exportFlowFile: (flowId: string, path: string) => invoke<string>("export_flow_file", { flowId, path }),
  deleteFlowFile: (flowId: string) => invoke<{ revertedToBundled?: boolean } | null>("delete_flow_file", { flowId }),

  // profiles, proxies and open browsers
  listProfiles: () => invoke<ProfileEntry[]>("list_profiles"),
  getActiveProfileId: () => invoke<string | null>("get_active_profile_id"),
  setActiveProfile: (id: string) => invoke<unknown>("set_active_profile", { id }),
  createProfile: (args: CreateProfileArgs) => invoke<ProfileEntry>("create_profile", { ...args }),
  renameProfile: (id: string, name: string) => invoke<ProfileEntry>("update_profile", { id, name }),
  setProfileProxyId: (id: string, proxyId: string) => invoke<ProfileEntry>("update_profile", { id, proxyId }),
  setProfileHeadlessOverride: (id: string, headlessOverride: boolean | null) =>
    invoke<ProfileEntry>("set_profile_headless_override", { id, headlessOverride }),
  deleteProfile: (id: string) => invoke<unknown>("delete_profile", { id }),
  listProxies: () => invoke<ProxyEntry[]>("list_proxies"),
  createProxy: (args: CreateProxyArgs) => invoke<ProxyEntry>("create_proxy", { ...args }),
  updateProxy: (args: UpdateProxyArgs) => invoke<ProxyEntry>("update_proxy", { ...args }),
  deleteProxy: (id: string) => invoke<unknown>("delete_proxy", { id }),
  listOpenBrowsers: () => invoke<OpenBrowserInfo[]>("list_open_browsers"),
  openRemoteProfileBrowser: (id: string) => invoke<unknown>("open_remote_profile_browser", { id }),
  closeProfileBrowser: (sessionId: string) => invoke<unknown>("close_profile_browser", { sessionId }),
  checkRemoteProfileBrowser: (id: string) => invoke<RemoteCheckResult>("check_remote_profile_browser", { id }),

  // native dialogs
  /** The shell's open dialog: nothing, one path or a list. */
  openDialog: (options: OpenDialogOptions) =>
    invoke<string | string[] | null>("plugin:dialog|open", { options: { directory: false, ...options } }),
  /** The shell's save dialog: a path or nothing. */
  saveDialog: (options: { title: string; defaultPath: string; filters: FileFilter[] }) =>
    invoke<string | null>("plugin:dialog|save", { options }),
} as const;

// settings switches of the General tab
export const settingsCommands = {
  getSentryEnabled: () => invoke<boolean>("get_sentry_enabled"),
  setSentryEnabled: (enabled: boolean) => invoke<unknown>("set_sentry_enabled", { enabled }),
  getTelemetryEnabled: () => invoke<boolean>("get_telemetry_enabled"),
  setTelemetryEnabled: (enabled: boolean) => invoke<unknown>("set_telemetry_enabled", { enabled }),
} as const;

// Flow store and account commands.
export const storeCommands = {
  storeListFlows: () => invoke<StoreFlowSummary[]>("store_list_flows"),
  storeGetFlow: (slug: string) => invoke<StoreFlowDetail>("store_get_flow", { slug }),
  storeInstalled: () => invoke<InstalledStoreFlow[]>("store_installed"),
  storeInstallFlow: (slug: string, version: string | null, overwrite = false) =>
    invoke<InstalledStoreFlow>("store_install_flow", { slug, version, overwrite }),
  storeCheckUpdates: () => invoke<FlowUpdateInfo[]>("store_check_updates"),
  storePreviewUpdate: (slug: string, version: string) =>
    invoke<FlowWarning[]>("store_preview_update", { slug, version }),
  storeListBackups: (slug: string) => invoke<FlowBackup[]>("store_list_backups", { slug }),
  storeRestoreBackup: (slug: string, backupPath: string) =>
    invoke<unknown>("store_restore_backup", { slug, backupPath }),
  duplicateFlowFile: (flowId: string) => invoke<string>("duplicate_flow_file", { flowId }),

  loginEmail: (email: string, password: string) => invoke<unknown>("login_email", { email, password }),
  registerEmail: (email: string, password: string, name: string | null) =>
    invoke<unknown>("register_email", { email, password, name }),
  requestPasswordReset: (email: string) => invoke<unknown>("request_password_reset", { email }),
  loginGoogleStart: () => invoke<unknown>("login_google_start"),
  getAccountProfile: () => invoke<AccountProfile>("get_account_profile"),
  updateAccountName: (name: string) => invoke<AccountProfile>("update_account_name", { name }),
  logout: () => invoke<unknown>("logout"),
} as const;

// HTTP API, AI API and its profile.
export const apiCommands = {
  setApiEnabled: (enabled: boolean) => invoke<unknown>("set_api_enabled", { enabled }),
  getAiApiEnabled: () => invoke<boolean>("get_ai_api_enabled"),
  setAiApiEnabled: (enabled: boolean) => invoke<unknown>("set_ai_api_enabled", { enabled }),
  regenerateApiKey: () => invoke<string>("regenerate_api_key"),
  setPublicUrl: (url: string | null) => invoke<unknown>("set_public_url", { url }),
  getApiProfileId: () => invoke<string | null>("get_api_profile_id"),
  setApiProfileId: (profileId: string | null) => invoke<unknown>("set_api_profile_id", { profileId }),
  openUrl: (url: string) => invoke<unknown>("plugin:opener|open_url", { url }),
} as const;

// Coding agents (the MCP tool).
export const agentCommands = {
  getMcpEnabled: () => invoke<boolean>("get_mcp_enabled"),
  setMcpEnabled: (enabled: boolean) => invoke<boolean>("set_mcp_enabled", { enabled }),
  mcpAgentStatus: () => invoke<{ agents?: McpAgentEntry[] }>("mcp_agent_status"),
  mcpAgentSetup: (agent: string) => invoke<McpAgentResult>("mcp_agent_setup", { agent }),
  mcpAgentRemove: (agent: string) => invoke<McpAgentResult>("mcp_agent_remove", { agent }),
} as const;

// Feedback.
export const feedbackCommands = {
  getFeedbackContext: () => invoke<FeedbackContext>("get_feedback_context"),
  readFeedbackScreenshot: (filePath: string) => invoke<string>("read_feedback_screenshot", { filePath }),
  submitFeedback: (args: {
    description: string;
    screenshotBase64: string | null;
    appVersion: string;
    os: string;
    workerLogTail: string;
  }) => invoke<unknown>("submit_feedback", { ...args }),
} as const;

// Usage-policy consent.
export const consentCommands = {
  getPolicyConsentStatus: () => invoke<PolicyConsentStatus>("get_policy_consent_status"),
  recordPolicyConsent: (version: string) => invoke<PolicyConsentStatus>("record_policy_consent", { version }),
} as const;

// Run history screens.
export const runsCommands = {
  openOutputFile: (path: string) => invoke<null>("open_output_file", { path }),
} as const;

// The self-updater: the feed check, the download with its progress events, and the restart.
export interface UpdateInfo {
  version: string;
  currentVersion?: string;
  body?: string | null;
  date?: string | null;
}
export type DownloadEventMessage =
  | { event: "Started"; data?: { contentLength?: number } }
  | { event: "Progress"; data?: { chunkLength?: number } }
  | { event: "Finished"; data?: unknown };
export const updaterCommands = {
  check: () => invoke<UpdateInfo | null>("plugin:updater|check"),
  downloadAndInstall: (onEvent: string) => invoke<unknown>("plugin:updater|download_and_install", { onEvent }),
  restart: () => invoke<unknown>("plugin:process|restart"),
} as const;
