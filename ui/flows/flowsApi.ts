// The commands, native dialogs and worker routes the Workflows screen calls.
import { invoke } from "../shell/bridge";
import { workerGet, workerPost } from "../shell/workerClient";
import { WORKER_ROUTES } from "../shell/workerRoutes";
import type { LibraryItem, RestApiInfo } from "../shell/records";
import type { FlowSummary } from "./catalogModel";
import type { ImportAnswer } from "./flowMeta";
import type { ProfileEntry } from "./runForm";
import { IMAGE_EXTENSIONS } from "./fileList";

export interface FileFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  title: string;
  multiple: boolean;
  directory?: boolean;
  filters: FileFilter[];
}

export const JSON_FILTER: FileFilter = { name: "JSON", extensions: ["json"] };

export const flowCommands = {
  listFlowFiles: () => invoke<FlowSummary[]>("list_flow_files"),
  listProfiles: () => invoke<ProfileEntry[]>("list_profiles"),
  loadFlowFile: (flowId: string) => invoke<Record<string, unknown>>("load_flow_file", { flowId }),
  saveFlowMeta: (args: { flowId: string; title: string | null; description: string | null; tags: string[]; coverImage: string | null }) =>
    invoke<unknown>("save_flow_meta", args),
  duplicateFlowFile: (flowId: string) => invoke<unknown>("duplicate_flow_file", { flowId }),
  importFlowFile: (path: string) => invoke<ImportAnswer>("import_flow_file", { path }),
  exportFlowFile: (flowId: string, path: string) => invoke<string>("export_flow_file", { flowId, path }),
  deleteFlowFile: (flowId: string) => invoke<{ revertedToBundled?: boolean } | null>("delete_flow_file", { flowId }),
  getMcpEnabled: () => invoke<boolean>("get_mcp_enabled"),
  setMcpEnabled: (enabled: boolean) => invoke<boolean>("set_mcp_enabled", { enabled }),
  getActiveProfileId: () => invoke<string | null>("get_active_profile_id"),
  listLibraryItems: () => invoke<LibraryItem[]>("list_library_items"),
  getRestApiInfo: () => invoke<RestApiInfo>("get_rest_api_info"),
  /** The shell's open dialog: nothing, one path or a list. */
  openDialog: (options: OpenDialogOptions) => invoke<string | string[] | null>("plugin:dialog|open", { options: { directory: false, ...options } }),
  /** The shell's save dialog: a path or nothing. */
  saveDialog: (options: { title: string; defaultPath: string; filters: FileFilter[] }) => invoke<string | null>("plugin:dialog|save", { options }),
} as const;

export const imageFilter = (): FileFilter => ({ name: "Images", extensions: [...IMAGE_EXTENSIONS] });
export const ALL_FILES_FILTER: FileFilter = { name: "All files", extensions: ["*"] };

export interface ExecutionRecord {
  run_id: string;
  flow_id?: string;
  status?: string;
  started_at?: string | number | null;
  finished_at?: string | number | null;
  duration_ms?: number | null;
  source?: string;
  error?: string | null;
  [key: string]: unknown;
}

export const RECENT_RUNS_LIMIT = 10;

/** The worker's run list; `limit` always, `flow_id` and `status` only when given. */
export async function listExecutions(q: { flowId?: string; status?: string; limit: number }): Promise<ExecutionRecord[]> {
  const answer = await workerGet<{ executions?: ExecutionRecord[] }>(
    WORKER_ROUTES.executions({ flow_id: q.flowId, status: q.status, limit: q.limit }),
  );
  return Array.isArray(answer?.executions) ? answer.executions : [];
}

export const promoteCover = (runId: string, flowId: string) =>
  workerPost<{ path: string }>(WORKER_ROUTES.promoteCover(runId), { flow_id: flowId, which: "last" });

export const captureFlowCover = (flowId: string, profileId: string | null) =>
  workerPost<{ path: string }>(WORKER_ROUTES.flowCover(flowId), { profile_id: profileId, headless: true });
