// The runner's single in-memory store: node states, screenshots, details, log, run status and dialogs.
import { createStore } from "zustand/vanilla";

/** "stopped": the node was running when its run was stopped or ended. */
export type NodeRunState = "idle" | "running" | "done" | "error" | "stopped";
export type RunStatus = "idle" | "running" | "done" | "error";

export const LOG_LIMIT = 200;
const CHANGES_LIMIT = 4096;

/**
 * The ids of the nodes whose state, drawn iteration or screenshot changed, oldest first, so that a view can redo
 * only those. Positions are absolute: `start` is the position of `ids[0]`. A reader whose position is before
 * `start` has missed changes and starts over from the maps.
 */
export class NodeChangeLog {
  ids: string[] = [];
  start = 0;

  get end(): number {
    return this.start + this.ids.length;
  }

  add(id: string): void {
    if (this.ids.length >= CHANGES_LIMIT) {
      this.start += this.ids.length;
      this.ids.length = 0;
    }
    this.ids.push(id);
  }

  /** Any node may have changed: every reader starts over. */
  all(): void {
    this.start += this.ids.length + 1;
    this.ids.length = 0;
  }
}

export interface FlowNode {
  id: string;
  type?: string;
  label?: string;
  icon?: string;
  group?: string;
  next?: string;
  params?: Record<string, unknown>;
  [key: string]: unknown;
}

export interface FlowGroup {
  id: string;
  label?: string;
  subtitle?: string;
  icon?: string;
  [key: string]: unknown;
}

export interface FlowJson {
  id?: string;
  nodes?: FlowNode[];
  groups?: FlowGroup[];
  [key: string]: unknown;
}

export interface LogEntry {
  type: string;
  nodeId?: string;
  message: string;
  time: number;
}

export interface NodeDetail {
  output?: Record<string, unknown>;
  duration?: number;
  error?: string;
}

export interface LoginModal {
  platform?: string;
  message?: string;
}

/** The last node-state change: its key, the state set and the state it replaced. */
export interface NodeStateChange {
  key: string;
  state: NodeRunState;
  was: NodeRunState;
}

export interface RunnerFields {
  flowJson: FlowJson | null;
  runId: string | null;
  /** The newest LOG_LIMIT entries, changed in place; `logsVersion` marks each change. */
  logs: LogEntry[];
  logsVersion: number;
  /**
   * The per-key maps below are changed in place, one key per event, and keep their identity for the whole run
   * (reset gives new ones). Subscribe to an entry (`s.nstate[key]`) or to the map's version, never to the map.
   */
  nstate: Record<string, NodeRunState>;
  nstateVersion: number;
  /**
   * The iteration whose state, screenshot and detail the card of a loop body node shows (node id to iteration):
   * the current one while the loop runs, then the last. Changed in place; `drawnIterVersion` marks each change.
   */
  drawnIter: Record<string, number>;
  drawnIterVersion: number;
  lastStateChange: NodeStateChange | null;
  screenshots: Record<string, string>;
  screenshotsVersion: number;
  liveScreenshot: string | null;
  liveUrl: string | null;
  nodeDetails: Record<string, NodeDetail>;
  nodeDetailsVersion: number;
  /** Which nodes changed in `nstate`, `drawnIter` and `screenshots`; a new log after reset. */
  nodeChanges: NodeChangeLog;
  selectedNodeId: string | null;
  selectedIter: number | null;
  runTargetId: string | null;
  runTargetIter: number | null;
  status: RunStatus;
  running: boolean;
  /** The run was started with its tab kept: the worker answers run-to-node after it has ended. */
  runKeepsTab: boolean;
  showScreenshots: boolean;
  loginModal: LoginModal | null;
  humanPauseMessage: string | null;
  flowOutput: Record<string, unknown> | null;
  lightboxSrc: string | null;
  collapsedGroups: Set<string>;
}

export interface RunnerOperations {
  setFlowJson(flow: FlowJson | null): void;
  setRunId(runId: string | null): void;
  addLog(entry: { type: string; nodeId?: string; message: string }): void;
  setNodeState(nodeId: string, iter: number | null | undefined, state: NodeRunState): void;
  /** The state under the node's key, "idle" when none; reads without subscribing. */
  getNodeState(nodeId: string, iter?: number | null): NodeRunState;
  /** Every node still "running" becomes "stopped": the run is over, nothing runs any more. */
  settleRunning(): void;
  /** A loop began an iteration: the cards of its body nodes show that iteration from now on. */
  showIteration(nodeIds: readonly string[], iter: number): void;
  setScreenshot(nodeId: string, iter: number | null | undefined, data: string): void;
  setLiveScreenshot(data: string, url?: string | null): void;
  setNodeDetail(nodeId: string, iter: number | null | undefined, patch: NodeDetail): void;
  selectNode(nodeId: string | null, iter?: number | null): void;
  setStatus(status: RunStatus): void;
  setRunning(running: boolean): void;
  setRunKeepsTab(keeps: boolean): void;
  setShowScreenshots(show: boolean): void;
  setRunTarget(nodeId: string | null, iter?: number | null): void;
  showLoginModal(modal: LoginModal): void;
  hideLoginModal(): void;
  showHumanPause(message: string): void;
  hideHumanPause(): void;
  setFlowOutput(output: Record<string, unknown> | null): void;
  openLightbox(src: string): void;
  closeLightbox(): void;
  toggleGroupCollapse(groupId: string): void;
  /** Returns the run's fields to their initial values; keeps flowJson, showScreenshots and lightboxSrc. */
  reset(): void;
  /** Runs `apply` with every change it makes published at its end as one new state (one copy, one notice). */
  batch(apply: () => void): void;
}

export type RunnerState = RunnerFields & RunnerOperations;

/** The key of a node in one iteration: the bare id without an iteration, else id + "_" + iteration. */
export function nodeStateKey(nodeId: string, iter?: number | null): string {
  return iter === null || iter === undefined ? nodeId : `${nodeId}_${iter}`;
}

/** Whether running to a node can work now: a run the worker still holds (in progress, or kept with its tab). */
export function runToAvailable(s: Pick<RunnerFields, "runId" | "running" | "runKeepsTab">): boolean {
  return s.runId !== null && (s.running || s.runKeepsTab);
}

/** The iteration a drawn entry shows: its own, else the loop iteration its node is drawn in, else none. */
export function shownIter(
  drawnIter: Readonly<Record<string, number>>,
  nodeId: string,
  iter: number | null,
): number | null {
  return iter !== null ? iter : (drawnIter[nodeId] ?? null);
}

/** The key whose state a drawn entry shows. */
export function shownKey(drawnIter: Readonly<Record<string, number>>, nodeId: string, iter: number | null): string {
  return nodeStateKey(nodeId, shownIter(drawnIter, nodeId, iter));
}

function runFields(): Omit<RunnerFields, "flowJson" | "showScreenshots" | "lightboxSrc"> {
  return {
    runId: null,
    logs: [],
    logsVersion: 0,
    nstate: {},
    nstateVersion: 0,
    drawnIter: {},
    drawnIterVersion: 0,
    lastStateChange: null,
    screenshots: {},
    screenshotsVersion: 0,
    liveScreenshot: null,
    liveUrl: null,
    nodeDetails: {},
    nodeDetailsVersion: 0,
    nodeChanges: new NodeChangeLog(),
    selectedNodeId: null,
    selectedIter: null,
    runTargetId: null,
    runTargetIter: null,
    status: "idle",
    running: false,
    runKeepsTab: false,
    loginModal: null,
    humanPauseMessage: null,
    flowOutput: null,
    collapsedGroups: new Set<string>(),
  };
}

/** Builds a fresh runner store; the page uses the one instance `runnerStore`. */
export function createRunnerStore(now: () => number = Date.now) {
  type Setter = (partial: Partial<RunnerState> | ((s: RunnerState) => Partial<RunnerState>)) => void;
  const build = (set: Setter, get: () => RunnerState, batch: (apply: () => void) => void): RunnerState => ({
    flowJson: null,
    showScreenshots: true,
    lightboxSrc: null,
    ...runFields(),

    setFlowJson: (flowJson) => set({ flowJson }),
    setRunId: (runId) => set({ runId }),
    addLog: ({ type, nodeId, message }) =>
      set((s) => {
        const entry: LogEntry =
          nodeId === undefined ? { type, message, time: now() } : { type, nodeId, message, time: now() };
        const logs = s.logs;
        logs.push(entry);
        if (logs.length > LOG_LIMIT) logs.splice(0, logs.length - LOG_LIMIT);
        return { logsVersion: s.logsVersion + 1 };
      }),
    setNodeState: (nodeId, iter, state) =>
      set((s) => {
        const key = nodeStateKey(nodeId, iter);
        const was = s.nstate[key] ?? "idle";
        s.nstate[key] = state;
        s.nodeChanges.add(nodeId);
        if (iter !== null && iter !== undefined && s.drawnIter[nodeId] !== iter) {
          s.drawnIter[nodeId] = iter;
          return {
            nstateVersion: s.nstateVersion + 1,
            drawnIterVersion: s.drawnIterVersion + 1,
            lastStateChange: { key, state, was },
          };
        }
        return { nstateVersion: s.nstateVersion + 1, lastStateChange: { key, state, was } };
      }),
    getNodeState: (nodeId, iter) => get().nstate[nodeStateKey(nodeId, iter)] ?? "idle",
    settleRunning: () =>
      set((s) => {
        let changed = false;
        let last: NodeStateChange | null = s.lastStateChange;
        for (const key of Object.keys(s.nstate)) {
          if (s.nstate[key] !== "running") continue;
          s.nstate[key] = "stopped";
          last = { key, state: "stopped", was: "running" };
          changed = true;
        }
        if (!changed) return {};
        s.nodeChanges.all();
        return { nstateVersion: s.nstateVersion + 1, lastStateChange: last };
      }),
    showIteration: (nodeIds, iter) =>
      set((s) => {
        for (const id of nodeIds) {
          s.drawnIter[id] = iter;
          s.nodeChanges.add(id);
        }
        return { nstateVersion: s.nstateVersion + 1, drawnIterVersion: s.drawnIterVersion + 1 };
      }),
    setScreenshot: (nodeId, iter, data) =>
      set((s) => {
        s.screenshots[nodeStateKey(nodeId, iter)] = data;
        s.nodeChanges.add(nodeId);
        return { screenshotsVersion: s.screenshotsVersion + 1 };
      }),
    setLiveScreenshot: (data, url) => set((s) => ({ liveScreenshot: data, liveUrl: url ? url : s.liveUrl })),
    setNodeDetail: (nodeId, iter, patch) =>
      set((s) => {
        const key = nodeStateKey(nodeId, iter);
        s.nodeDetails[key] = { ...s.nodeDetails[key], ...patch };
        return { nodeDetailsVersion: s.nodeDetailsVersion + 1 };
      }),
    selectNode: (nodeId, iter) => set({ selectedNodeId: nodeId, selectedIter: iter ?? null }),
    setStatus: (status) => set({ status }),
    setRunning: (running) => set({ running }),
    setRunKeepsTab: (runKeepsTab) => set({ runKeepsTab }),
    setShowScreenshots: (showScreenshots) => set({ showScreenshots }),
    setRunTarget: (nodeId, iter) => set({ runTargetId: nodeId, runTargetIter: iter ?? null }),
    showLoginModal: (modal) => set({ loginModal: { ...modal } }),
    hideLoginModal: () => set({ loginModal: null }),
    showHumanPause: (message) => set({ humanPauseMessage: message }),
    hideHumanPause: () => set({ humanPauseMessage: null }),
    setFlowOutput: (flowOutput) => set({ flowOutput }),
    openLightbox: (lightboxSrc) => set({ lightboxSrc }),
    closeLightbox: () => set({ lightboxSrc: null }),
    toggleGroupCollapse: (groupId) =>
      set((s) => {
        const next = new Set(s.collapsedGroups);
        if (next.has(groupId)) next.delete(groupId);
        else next.add(groupId);
        return { collapsedGroups: next };
      }),
    reset: () => set(runFields()),
    batch,
  });
  // One spread of the whole state keeps it an object of fixed shape; built member by member it would fall back
  // to a slow dictionary form that every later set (one copy of the state per change) carries on.
  return createStore<RunnerState>()((set, get) => {
    // Inside a batch the operations change one private copy, published once when the batch ends.
    let draft: RunnerState | null = null;
    const put: Setter = (partial) => {
      if (draft === null) return set(partial);
      Object.assign(draft, typeof partial === "function" ? partial(draft) : partial);
    };
    const read = () => draft ?? get();
    const batch = (apply: () => void) => {
      if (draft !== null) return apply();
      draft = { ...get() };
      try {
        apply();
      } finally {
        const next = draft;
        draft = null;
        set(next, true);
      }
    };
    return { ...build(put, read, batch) };
  });
}

export type RunnerStoreApi = ReturnType<typeof createRunnerStore>;

/** The page's runner store; it lives as long as the page and is never persisted. */
export const runnerStore: RunnerStoreApi = createRunnerStore();
