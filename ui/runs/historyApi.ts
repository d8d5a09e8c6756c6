// The run-history client: the worker's six run-history routes, through the worker client.
import { workerDelete, workerGet, workerPost } from "../shell/workerClient";
import { WORKER_ROUTES } from "../shell/workerRoutes";

export const RUN_PAGE_SIZE = 50;

/** One history record as the worker sends it. */
export interface ExecutionSummary {
  run_id: string;
  flow_id: string | null;
  flow_name: string | null;
  source: string;
  status: string;
  created_at: number;
  started_at: number | null;
  finished_at: number | null;
  duration_ms: number | null;
  error: string | null;
  profile_id: string | null;
}

export interface ExecutionPage {
  executions: ExecutionSummary[];
  next_before: number | string | null;
}

export interface RunnerEventRecord {
  type?: string;
  node_id?: string;
  iter?: number | null;
  output?: Record<string, unknown> | null;
  duration_ms?: number | null;
  message?: string | null;
  error?: string | null;
  error_code?: string | null;
  path?: string | null;
  [key: string]: unknown;
}

/** One run with its recorded events and what history kept of it. */
export interface ExecutionDetail extends ExecutionSummary {
  events?: RunnerEventRecord[] | null;
  flow_snapshot?: Record<string, unknown> | null;
  flow_changed?: boolean;
  flow_exists?: boolean;
  vars_json?: Record<string, unknown> | null;
  vars_complete?: boolean;
  output_json?: unknown;
  output_paths?: string[] | null;
}

export interface OverviewTotals {
  total?: number;
  completed?: number;
  errors?: number;
  running?: number;
  saved_ms?: number;
  flows_used?: number;
  images?: number;
  videos?: number;
  files?: number;
}

export interface OverviewDay {
  day: string;
  total: number;
  ok: number;
  err: number;
}

export interface OverviewTopFlow {
  flow_id: string | null;
  flow_name: string | null;
  runs: number;
  saved_ms: number;
}

export interface ExecutionsOverview {
  week?: OverviewTotals;
  month?: OverviewTotals;
  all?: OverviewTotals;
  daily?: OverviewDay[];
  top_flows?: OverviewTopFlow[];
}

export interface ListQuery {
  flowId?: string | null;
  status?: string | null;
  source?: string | null;
  limit?: number;
  before?: number | string | null;
}

const given = (v: string | null | undefined): v is string => typeof v === "string" && v !== "";

/** The list path: `flow_id`, `status`, `source` when given, `limit` always, `before` when given, in that order. */
export function executionsPath(q: ListQuery = {}): string {
  const params = new URLSearchParams();
  if (given(q.flowId)) params.append("flow_id", q.flowId);
  if (given(q.status)) params.append("status", q.status);
  if (given(q.source)) params.append("source", q.source);
  params.append("limit", String(q.limit ?? RUN_PAGE_SIZE));
  if (q.before !== null && q.before !== undefined && q.before !== "") params.append("before", String(q.before));
  return `/runner/executions?${params}`;
}

export const listExecutions = (q: ListQuery = {}) => workerGet<ExecutionPage>(executionsPath(q));

export const getExecutionsOverview = (days = 30) =>
  workerGet<ExecutionsOverview>(WORKER_ROUTES.executionsOverview(days));

export const getExecution = (runId: string) => workerGet<ExecutionDetail>(WORKER_ROUTES.execution(runId));

export const deleteExecution = (runId: string) => workerDelete<unknown>(WORKER_ROUTES.execution(runId));

export const promoteRunCover = (runId: string, flowId: string, which = "last") =>
  workerPost<{ path: string }>(WORKER_ROUTES.promoteCover(runId), { flow_id: flowId, which });

export function captureFlowCover(
  flowId: string,
  opts: { profileId?: string | null; url?: string | null; headless?: boolean } = {},
) {
  const body: Record<string, unknown> = { profile_id: opts.profileId ?? null };
  if (given(opts.url ?? undefined)) body.url = opts.url;
  body.headless = opts.headless ?? true;
  return workerPost<{ path: string }>(WORKER_ROUTES.flowCover(flowId), body);
}
