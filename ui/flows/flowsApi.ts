// The file filters and worker routes of the Workflows screen.
import type { FileFilter } from "../shell/commands";
import { workerGet, workerPost } from "../shell/workerClient";
import { WORKER_ROUTES } from "../shell/workerRoutes";
import { IMAGE_EXTENSIONS } from "./fileList";
import type { ExecutionSummary } from "../runs/historyApi";

export const JSON_FILTER: FileFilter = { name: "JSON", extensions: ["json"] };

export const imageFilter = (): FileFilter => ({ name: "Images", extensions: [...IMAGE_EXTENSIONS] });
export const ALL_FILES_FILTER: FileFilter = { name: "All files", extensions: ["*"] };

/** A run record of the worker's execution list, as the Runs screen shows it. */
export type ExecutionRecord = ExecutionSummary;

export const RECENT_RUNS_LIMIT = 10;

/** The worker's run list; `limit` always, `flow_id` and `status` only when given. */
export async function listExecutions(q: {
  flowId?: string;
  status?: string;
  limit: number;
}): Promise<ExecutionRecord[]> {
  const answer = await workerGet<{ executions?: ExecutionRecord[] }>(
    WORKER_ROUTES.executions({ flow_id: q.flowId, status: q.status, limit: q.limit }),
  );
  return Array.isArray(answer?.executions) ? answer.executions : [];
}

export const promoteCover = (runId: string, flowId: string) =>
  workerPost<{ path: string }>(WORKER_ROUTES.promoteCover(runId), { flow_id: flowId, which: "last" });

export const captureFlowCover = (flowId: string, profileId: string | null) =>
  workerPost<{ path: string }>(WORKER_ROUTES.flowCover(flowId), { profile_id: profileId, headless: true });
