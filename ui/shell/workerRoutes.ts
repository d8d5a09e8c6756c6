// Worker routes the window calls itself. Segments that come from data are percent-encoded here.

const seg = encodeURIComponent;

export const WORKER_ROUTES = {
  executionStream: "/runner/executions/stream",
  executions: (query: Record<string, string | number | undefined | null> = {}) => {
    const params = new URLSearchParams();
    for (const [k, v] of Object.entries(query)) if (v !== undefined && v !== null && v !== "") params.set(k, String(v));
    const qs = params.toString();
    return qs ? `/runner/executions?${qs}` : "/runner/executions";
  },
  executionsOverview: (days = 30) => `/runner/executions/overview?${new URLSearchParams({ days: String(days) })}`,
  execution: (runId: string) => `/runner/executions/${seg(runId)}`,
  executionShot: (runId: string, file: string) => `/runner/executions/${seg(runId)}/shots/${seg(file)}`,
  promoteCover: (runId: string) => `/runner/executions/${seg(runId)}/promote-cover`,
  flowCover: (flowId: string) => `/runner/flows/${seg(flowId)}/cover`,
  flow: (flowId: string) => `/runner/flows/${seg(flowId)}`,
  runFlowSync: (flowId: string) => `/runner/run-flow/${seg(flowId)}/sync`,
  workerStatus: "/worker-status",
  engineTestConnection: "/engine/test-connection",
  engineInstall: "/engine/install",
  systemResources: (disk?: string) =>
    disk ? `/system/resources?${new URLSearchParams({ disk })}` : "/system/resources",
  systemCleanup: "/system/cleanup",
  capacity: "/runner/capacity",
  runs: "/runner/runs",
  models: "/v1/models",
} as const;

/** One notification of the run-notification stream; other fields pass through untouched. */
export interface ExecutionStreamEvent {
  type: "run_created" | "run_finished" | string;
  run_id?: string;
  flow_id?: string;
  status?: string;
  source?: string;
  [key: string]: unknown;
}
