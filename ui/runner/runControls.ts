// Run operations of the runner: start, stop, reset, back, and the answers to the login and pause dialogs.
import type { FlowJson, RunnerState } from "./runnerStore";
import type { RunAllOptions, RunnerApi } from "./runnerApi";
import { newRunId, RunStreams } from "./runEvents";

export interface RunControlContext {
  store: { getState(): RunnerState };
  api: RunnerApi;
  streams: RunStreams;
  makeRunId?: () => string;
  /** Shows a refusal of the worker in the window. */
  notify?: (text: string) => void;
}

function startRun(ctx: RunControlContext, flow: FlowJson, options: RunAllOptions, failureText: string): Promise<void> {
  const s = ctx.store.getState();
  const runId = (ctx.makeRunId ?? newRunId)();
  s.reset();
  s.setFlowJson(flow);
  s.setRunId(runId);
  s.setStatus("running");
  s.setRunning(true);
  s.setRunKeepsTab(options.keepTab === true);
  ctx.streams.begin();
  return ctx.api.runAll(flow, runId, options).then(
    () => undefined,
    (err: unknown) => {
      ctx.streams.startFailed();
      console.error(failureText, err);
      // A newer start may have taken over meanwhile; only this run's own failure ends it.
      if (ctx.store.getState().runId === runId) {
        ctx.store.getState().setStatus("error");
        ctx.store.getState().setRunning(false);
      }
    },
  );
}

/** Run all: starts the open flow; nothing happens when no flow is open. */
export function runAll(ctx: RunControlContext, options: RunAllOptions = {}): Promise<void> {
  const flow = ctx.store.getState().flowJson;
  if (!flow) return Promise.resolve();
  return startRun(ctx, flow, options, "Run all failed:");
}

/** Run at once: opens the handed-over flow and starts it. */
export function runAtOnce(ctx: RunControlContext, flow: FlowJson, options: RunAllOptions = {}): Promise<void> {
  return startRun(ctx, flow, options, "Auto-run failed:");
}

/**
 * Stop: asks the worker to stop the run and ends it in the window, also when the command fails. The run's closing
 * events (its error and done) set the status as they arrive; Stop leaves "Idle" only when none has arrived yet.
 */
export async function stopRun(ctx: RunControlContext): Promise<void> {
  const runId = ctx.store.getState().runId;
  if (!runId) return;
  try {
    await ctx.api.stop(runId);
  } catch (err) {
    console.error("Stop failed:", err);
  }
  const s = ctx.store.getState();
  s.setRunning(false);
  if (s.runId === runId && s.status === "running") s.setStatus("idle");
  s.setRunKeepsTab(false);
  s.settleRunning();
  // A run waiting in its login or pause dialog is not waiting any more.
  s.hideLoginModal();
  s.hideHumanPause();
}

function closeRun(ctx: RunControlContext): void {
  const runId = ctx.store.getState().runId;
  if (runId) ctx.api.signal(runId, "close").catch(() => undefined);
  ctx.streams.release();
}

/** Reset: tells the worker the window no longer follows the run and clears the run's fields. */
export function resetRun(ctx: RunControlContext): void {
  closeRun(ctx);
  ctx.store.getState().reset();
}

/** Back to the flow list: closes the run, clears the open flow and resets the store. */
export function backToFlowList(ctx: RunControlContext): void {
  closeRun(ctx);
  ctx.store.getState().setFlowJson(null);
  ctx.store.getState().reset();
}

async function confirm(ctx: RunControlContext, signal: string, close: (s: RunnerState) => void): Promise<boolean> {
  const runId = ctx.store.getState().runId;
  if (runId) {
    try {
      await ctx.api.signal(runId, signal);
    } catch (err) {
      console.error(`${signal} failed:`, err);
      return false;
    }
  }
  close(ctx.store.getState());
  return true;
}

/** "Done — Continue" of the login dialog; the dialog stays open when the signal fails. */
export function confirmLogin(ctx: RunControlContext): Promise<boolean> {
  return confirm(ctx, "confirm_login", (s) => s.hideLoginModal());
}

/** "Continue" of the pause dialog; the dialog stays open when the signal fails. */
export function confirmHumanPause(ctx: RunControlContext): Promise<boolean> {
  return confirm(ctx, "confirm_human_pause", (s) => s.hideHumanPause());
}
