// Applies the back end's `runner-event` payloads to the runner store.
import type { FlowJson, NodeRunState, RunnerState } from "./runnerStore";

export const PAUSE_DEFAULT_MESSAGE = "Paused — waiting for user";
const ERROR_CUT = 80;
const OUTPUT_CUT = 200;

type StoreLike = { getState(): RunnerState };
type Payload = Record<string, unknown>;

/** A run id: "run_" + Unix milliseconds + "_" + six base-36 characters. */
export function newRunId(now: number = Date.now(), random: () => number = Math.random): string {
  let tail = "";
  while (tail.length < 6) tail += Math.floor(random() * 36).toString(36);
  return `run_${now}_${tail}`;
}

function textOf(value: unknown): string {
  if (typeof value === "string") return value;
  if (value === undefined) return "undefined";
  if (value !== null && typeof value === "object") {
    try {
      return JSON.stringify(value);
    } catch {
      return String(value);
    }
  }
  return String(value);
}

function present(value: unknown): boolean {
  return value !== undefined && value !== null && value !== "";
}

/** The log line of one event, as the run log shows it. */
export function runnerLogLine(payload: Payload): string {
  const type = textOf(payload.type);
  const nodeId = payload.node_id;
  const hasError = present(payload.error);
  if (typeof nodeId === "string" && nodeId !== "") {
    let line = `[${type}] ${nodeId}`;
    const iter = iterOf(payload);
    if (iter !== null) line += ` (iteration ${iter + 1})`;
    if (present(payload.message)) line += `: ${textOf(payload.message)}`;
    if (hasError) line += `: ${textOf(payload.error).slice(0, ERROR_CUT)}`;
    return line;
  }
  let line = `[${type}]`;
  if (hasError) line += `: ${textOf(payload.error).slice(0, ERROR_CUT)}`;
  return line;
}

function iterOf(payload: Payload): number | null {
  const iter = payload.iter;
  return typeof iter === "number" && Number.isFinite(iter) ? iter : null;
}

function objectOf(value: unknown): Record<string, unknown> | null {
  return value !== null && typeof value === "object" && !Array.isArray(value)
    ? (value as Record<string, unknown>)
    : null;
}

/**
 * Tells the window's runs apart. Forwarded events carry no run id of their own, but every stream that a start
 * opens ends with exactly one "flow_stream_end", and the worker's "flow_start" names its run. Events of streams
 * that belong to runs the window no longer follows are dropped instead of being applied to the current run.
 */
export class RunStreams {
  private open = 0;
  private stale = 0;
  private currentSeen = false;

  /** A start: every stream still open now belongs to an earlier run. */
  begin(): void {
    this.stale = this.open;
    this.open += 1;
    this.currentSeen = false;
  }

  /** The start was refused by the back end: it opened no stream. */
  startFailed(): void {
    this.open = Math.max(0, this.open - 1);
    this.stale = Math.min(this.stale, this.open);
  }

  /** Reset or Back: the window stops following every open stream. */
  release(): void {
    this.stale = this.open;
    this.currentSeen = false;
  }

  private ended(staleOne: boolean): void {
    this.open = Math.max(0, this.open - 1);
    if (staleOne) this.stale = Math.max(0, this.stale - 1);
    this.stale = Math.min(this.stale, this.open);
  }

  /** Whether the event belongs to the run the store follows (runId), counting the ends of streams it sees. */
  accept(payload: Payload, runId: string | null): boolean {
    const end = payload.type === "flow_stream_end";
    const tagged = typeof payload.run_id === "string" ? (payload.run_id as string) : null;
    if (runId === null) {
      if (end) this.ended(true);
      return false;
    }
    if (tagged !== null) {
      if (tagged !== runId) {
        if (end) this.ended(true);
        return false;
      }
      if (payload.type === "flow_start") this.currentSeen = true;
      if (end) this.ended(false);
      return true;
    }
    if (this.stale > 0 && !this.currentSeen) {
      if (end) this.ended(true);
      return false;
    }
    if (end) this.ended(false);
    return true;
  }

  /** Counts for tests and diagnostics. */
  snapshot(): { open: number; stale: number; currentSeen: boolean } {
    return { open: this.open, stale: this.stale, currentSeen: this.currentSeen };
  }
}

/** The ids of the nodes a loop node runs: the members of the group its params name. */
export function loopBody(flow: FlowJson | null, loopId: string): string[] {
  const nodes = Array.isArray(flow?.nodes) ? flow!.nodes! : [];
  const loop = nodes.find((n) => n?.id === loopId);
  const group = loop?.params?.group;
  if (typeof group !== "string" || group === "") return [];
  return nodes.filter((n) => n?.group === group && typeof n.id === "string").map((n) => n.id);
}

/** Applies one event payload to the store: the log line, then the effect of its type, published as one change. */
export function applyRunnerEvent(store: StoreLike, payload: unknown): void {
  if (payload === null || typeof payload !== "object" || Array.isArray(payload)) {
    console.warn("[runner-event] Invalid payload:", payload);
    return;
  }
  const s = store.getState();
  s.batch(() => applyEvent(s, payload as Payload));
}

function applyEvent(s: RunnerState, ev: Payload): void {
  const type = textOf(ev.type);
  const nodeId = typeof ev.node_id === "string" && ev.node_id !== "" ? ev.node_id : undefined;
  const iter = iterOf(ev);
  s.addLog(nodeId === undefined ? { type, message: runnerLogLine(ev) } : { type, nodeId, message: runnerLogLine(ev) });

  const setState = (state: NodeRunState) => {
    if (nodeId !== undefined) s.setNodeState(nodeId, iter, state);
  };

  switch (type) {
    case "node_start":
      if (nodeId !== undefined) {
        setState("running");
        s.selectNode(nodeId, iter);
      }
      break;
    case "node_done":
      if (nodeId !== undefined) {
        setState("done");
        const output = objectOf(ev.output);
        if (output !== null) {
          const patch: { output: Record<string, unknown>; duration?: number } = { output };
          if (typeof ev.duration_ms === "number") patch.duration = ev.duration_ms;
          s.setNodeDetail(nodeId, iter, patch);
        }
      }
      break;
    case "node_error":
      if (nodeId !== undefined) {
        setState("error");
        const error = present(ev.error) ? ev.error : ev.message;
        if (present(error)) s.setNodeDetail(nodeId, iter, { error: textOf(error) });
      }
      break;
    case "screenshot":
      if (typeof ev.data === "string" && ev.data !== "") {
        if (nodeId !== undefined) s.setScreenshot(nodeId, iter, ev.data);
        s.setLiveScreenshot(ev.data, typeof ev.url === "string" ? ev.url : null);
      }
      break;
    case "login_required": {
      const modal: { platform?: string; message?: string } = {};
      if (typeof ev.platform === "string") modal.platform = ev.platform;
      if (typeof ev.message === "string") modal.message = ev.message;
      s.showLoginModal(modal);
      break;
    }
    case "human_pause":
      s.showHumanPause(present(ev.message) ? textOf(ev.message) : PAUSE_DEFAULT_MESSAGE);
      break;
    case "browser_launched":
      s.addLog({ type: "info", message: "[browser_launched] Browser started successfully" });
      break;
    case "flow_start":
      s.setStatus("running");
      s.setRunning(true);
      break;
    case "flow_done":
      s.setStatus(ev.success === true ? "done" : "error");
      s.setRunning(false);
      s.settleRunning();
      break;
    case "loop_iter_start": {
      const members = nodeId !== undefined && iter !== null ? loopBody(s.flowJson, nodeId) : [];
      if (members.length > 0) s.showIteration(members, iter!);
      break;
    }
    case "flow_output": {
      const output = objectOf(ev.output);
      if (output !== null) {
        s.setFlowOutput(output);
        s.addLog({ type: "output", message: `[flow_output] ${textOf(output).slice(0, OUTPUT_CUT)}` });
      }
      break;
    }
    case "error":
      s.setStatus("error");
      s.setRunning(false);
      s.settleRunning();
      break;
    default:
      break;
  }
}

/** The page's stream accounting, shared by the event handler and the run controls. */
export const runStreams = new RunStreams();

/** The `runner-event` handler: applies the events of the followed run, drops those of earlier runs. */
export function handleRunnerEvent(store: StoreLike, payload: unknown, streams: RunStreams = runStreams): void {
  if (payload !== null && typeof payload === "object" && !Array.isArray(payload)) {
    const ev = payload as Payload;
    if (!streams.accept(ev, store.getState().runId)) return;
  }
  applyRunnerEvent(store, payload);
}
