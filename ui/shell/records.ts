// Records the window reads from back-end commands; fields the window does not read are kept loosely.

export interface WorkerStatus {
  ok: boolean;
  message: string;
}

export interface ProfileSettings {
  selectedProfileDir: string | null;
  effectiveProfileDir: string;
  selectedOutputDir: string | null;
  effectiveOutputDir: string;
  defaultOutputDir: string;
  configPath: string;
}

export interface LibraryItem {
  path: string;
  fileName: string;
  mediaType: "image" | "video" | "file" | string;
  url: string;
  modifiedUnix: number;
  dateFolder: string;
}

export interface RestApiInfo {
  running: boolean;
  host: string;
  port: number;
  baseUrl: string;
  docsUrl?: string;
  docsJsonUrl?: string;
  error?: string | null;
  authEnabled?: boolean;
  enabled: boolean;
  apiKey?: string | null;
  publicUrl?: string | null;
  endpoints?: unknown;
  [key: string]: unknown;
}

export interface QueueItem {
  id: string;
  status: string;
  [key: string]: unknown;
}

export interface QueueSnapshot {
  items: QueueItem[];
  openBrowserProfileIds: string[];
  [key: string]: unknown;
}

/** One input a flow declares. */
export interface FlowInputDef {
  name: string;
  typeName?: string | null;
  required?: boolean;
  default?: unknown;
  description?: string | null;
  options?: string[] | null;
}

/** One entry of the flow listing. */
export interface FlowSummary {
  id: string;
  title?: string | null;
  description?: string | null;
  tags?: string[] | null;
  coverImage?: string | null;
  coverAuto?: boolean;
  coverVersion?: number;
  modifiedAt?: number;
  inputs?: FlowInputDef[] | null;
  [key: string]: unknown;
}

/** A flow file as loaded: the flow document itself. */
export interface LoadedFlow {
  id?: string;
  title?: string | null;
  description?: string | null;
  tags?: string[] | null;
  nodes?: unknown[];
  [key: string]: unknown;
}

export interface ImportAnswer {
  flowId: string;
  renamed?: boolean;
  warnings?: number;
}

export interface ProfileEntry {
  id: string;
  name: string;
  profileDir?: string;
  browserType?: string;
  proxy?: string | null;
  proxyId?: string | null;
  headlessOverride?: boolean | null;
  createdAt?: number;
  updatedAt?: number;
  remoteProfileId?: string | null;
  remoteApiUrl?: string | null;
  [key: string]: unknown;
}

export interface ProxyEntry {
  id: string;
  name: string;
  server: string;
  protocol?: string;
  username?: string | null;
  password?: string | null;
  notes?: string | null;
  createdAt?: number;
  [key: string]: unknown;
}

export interface OpenBrowserInfo {
  profileId: string;
  browserType?: string;
  headless?: boolean;
  tabs?: number;
  busy?: number;
  agentTabs?: number;
  [key: string]: unknown;
}

/** What a check of a profile's remote browser found. */
export interface RemoteCheckResult {
  ok: boolean;
  url?: string | null;
  title?: string | null;
  /** A JPEG picture as base64 text. */
  screenshot?: string | null;
  error?: string | null;
}

export interface WorkflowDefinition {
  id: string;
  [key: string]: unknown;
}

// Flow store, account, API, coding agents, policy consent and feedback records.

export interface StoreFlowSummary {
  slug: string;
  name: string;
  description?: string | null;
  category: string;
  latest_version: string;
  cover_image_url?: string | null;
  [key: string]: unknown;
}

export interface FlowWarning {
  code: string;
  message: string;
  hint?: string | null;
  node_id?: string | null;
}

export interface InstalledStoreFlow {
  slug: string;
  flow_id: string;
  version: string;
  installed_at?: number | string;
  locally_modified: boolean;
  warnings?: FlowWarning[] | null;
  [key: string]: unknown;
}

export interface StoreFlowVersion {
  version: string;
  changelog?: string | null;
  published_at: string;
}

export interface StoreFlowDetail {
  slug: string;
  name: string;
  description?: string | null;
  versions: StoreFlowVersion[];
  [key: string]: unknown;
}

export interface FlowUpdateInfo {
  slug: string;
  latest_version: string;
  changelog?: string | null;
  published_at: string;
}

export interface FlowBackup {
  slug: string;
  version: string;
  backed_up_at: number;
  path: string;
}

export interface AccountProfile {
  id: string;
  email: string;
  name?: string | null;
}

export interface AiModelEntry {
  id: string;
  surface?: string | null;
  zodedaz_flow?: string | null;
  [key: string]: unknown;
}

export interface McpAgentEntry {
  id: string;
  label: string;
  installed: boolean;
  registered: boolean;
  registrable: boolean;
  [key: string]: unknown;
}

export interface McpAgentResult {
  ok: boolean;
  error?: string | null;
  results?: Array<{ ok: boolean; error?: string | null; [key: string]: unknown }>;
  [key: string]: unknown;
}

export interface PolicyConsentStatus {
  currentVersion: string;
  acceptedVersion?: string | null;
  needsConsent: boolean;
  [key: string]: unknown;
}

export interface FeedbackContext {
  appVersion: string;
  os: string;
  workerLogTail: string;
}
