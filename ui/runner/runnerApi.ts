// The three run commands of the runner, over the command bridge.
import type { FlowJson } from "./runnerStore";

export type InvokeFn = (cmd: string, args?: Record<string, unknown>) => Promise<unknown>;

export interface RunAllOptions {
  inputValues?: Record<string, unknown> | null;
  profileId?: string | null;
  headless?: boolean | null;
  keepTab?: boolean;
}

export interface RunnerApi {
  /** Starts the flow on the worker; resolves once the back end has started the run. */
  runAll(flow: FlowJson, runId: string, options?: RunAllOptions): Promise<unknown>;
  stop(runId: string): Promise<unknown>;
  signal(runId: string, signal: string): Promise<unknown>;
}

export function createRunnerApi(invoke: InvokeFn): RunnerApi {
  return {
    runAll(flow, runId, options = {}) {
      const values = options.inputValues;
      return invoke("run_workflow_json", {
        flowJson: flow,
        runId,
        inputVars: values && Object.keys(values).length > 0 ? values : null,
        profileId: options.profileId ?? null,
        headlessOverride: typeof options.headless === "boolean" ? options.headless : null,
        keepTab: options.keepTab ?? false,
      });
    },
    stop: (runId) => invoke("stop_workflow_run", { runId }),
    signal: (runId, signal) => invoke("signal_workflow_run", { runId, signal }),
  };
}
