// Records the shell reads from back-end commands; fields the window does not read are kept loosely.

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

export interface FlowFileSummary {
  id: string;
  title?: string | null;
  description?: string | null;
  tags?: string[];
  coverImage?: string | null;
  [key: string]: unknown;
}

export interface ProfileEntry {
  id: string;
  name: string;
  browserType?: string;
  proxy?: string | null;
  proxyId?: string | null;
  [key: string]: unknown;
}

export interface ProxyEntry {
  id: string;
  name: string;
  server: string;
  protocol?: string;
  username?: string;
  password?: string;
  notes?: string;
  [key: string]: unknown;
}

export interface OpenBrowserInfo {
  profileId: string;
  [key: string]: unknown;
}

export interface WorkflowDefinition {
  id: string;
  [key: string]: unknown;
}

export interface LoadedFlow {
  title?: string | null;
  description?: string | null;
  tags?: string[] | null;
  [key: string]: unknown;
}
