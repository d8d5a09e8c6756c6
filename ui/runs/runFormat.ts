// Labels, time and duration texts of run-history rows; shared by the Runs screen, the run detail and the Overview.
import type { ExecutionSummary } from "./historyApi";

export type Translate = (key: string, params?: Record<string, unknown>) => string;

export const RUN_STATUS_KEYS: Readonly<Record<string, string>> = {
  queued: "status.queued",
  running: "status.running",
  done: "status.done",
  error: "status.error",
  cancelled: "status.cancelled",
  interrupted: "status.interrupted",
};

export const RUN_SOURCE_LABELS: Readonly<Record<string, string>> = {
  canvas: "Canvas",
  agent: "Agent",
  api: "API",
  rest: "REST",
};

const has = (table: Readonly<Record<string, string>>, key: string) => Object.prototype.hasOwnProperty.call(table, key);

/** The translated status label, or the status itself when it is not in the table. */
export function runStatusLabel(status: string, t: Translate): string {
  return has(RUN_STATUS_KEYS, status) ? t(RUN_STATUS_KEYS[status]) : status;
}

/** The source's fixed label, or the source itself. */
export function runSourceLabel(source: string): string {
  return has(RUN_SOURCE_LABELS, source) ? RUN_SOURCE_LABELS[source] : source;
}

export const isLiveStatus = (status: string) => status === "running" || status === "queued";

/** The row's name: flow name, else flow id, else null for an ad-hoc run. */
export function runName(run: Pick<ExecutionSummary, "flow_name" | "flow_id">): string | null {
  if (run.flow_name) return run.flow_name;
  if (run.flow_id) return run.flow_id;
  return null;
}

/** "<1s", "42s", "3m 7s", "2h 5m" from seconds. */
export function formatRunDuration(seconds: number): string {
  if (!(seconds >= 1)) return "<1s";
  const whole = Math.floor(seconds);
  if (whole < 60) return `${whole}s`;
  const minutes = Math.floor(whole / 60);
  if (minutes < 60) return `${minutes}m ${whole % 60}s`;
  return `${Math.floor(minutes / 60)}h ${minutes % 60}m`;
}

const MINUTE = 60;
const HOUR = 3600;
const DAY = 86400;
const DATE_FROM_DAYS = 7;

/** How long ago a run was made; from 7 days on, its local date in the short form. */
export function formatRunTime(unixSeconds: number, t: Translate, nowMs: number = Date.now()): string {
  const d = nowMs / 1000 - unixSeconds;
  if (d < MINUTE) return t("time.justNow");
  if (d < HOUR) return t("time.minutesAgo", { n: Math.floor(d / MINUTE) });
  if (d < DAY) return t("time.hoursAgo", { n: Math.floor(d / HOUR) });
  if (d < DATE_FROM_DAYS * DAY) return t("time.daysAgo", { n: Math.floor(d / DAY) });
  return new Date(unixSeconds * 1000).toLocaleDateString(undefined, { dateStyle: "short" });
}

/** Seconds since the start, never below 0; 0 without a start. */
export function elapsedSeconds(startSeconds: number | null | undefined, nowMs: number = Date.now()): number {
  if (startSeconds === null || startSeconds === undefined || !Number.isFinite(startSeconds)) return 0;
  return Math.max(0, nowMs / 1000 - startSeconds);
}
