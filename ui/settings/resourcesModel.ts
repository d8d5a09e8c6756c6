// Figures of the worker's resources and run-status tabs: formatting, bar levels and the fixed categories.

export const RESOURCES_POLL_MS = 5000;
export const WORKER_STATUS_POLL_MS = 5000;

export const CLEANUP_TARGET = "camoufox-profiles";

export interface ResourceCategory {
  key: "worker" | "browsers" | "adspower";
  label: string;
  colour: string;
}

export const RESOURCE_CATEGORIES: readonly ResourceCategory[] = [
  { key: "worker", label: "App / Worker", colour: "#2563eb" },
  { key: "browsers", label: "Trình duyệt (Chrome)", colour: "#16a34a" },
  { key: "adspower", label: "AdsPower", colour: "#d97706" },
];

export const BAR_RED = "#dc2626";
export const BAR_AMBER = "#d97706";
export const BAR_GREEN = "#16a34a";
export const BAR_BLUE = "#2563eb";
const RAM_RED_ABOVE = 85;

/** A figure in MB as text: "—" when absent, GB with two decimals from 1024 MB, else whole MB. */
export function formatMegabytes(mb: number | null | undefined): string {
  if (mb === null || mb === undefined || typeof mb !== "number" || Number.isNaN(mb)) return "—";
  if (mb >= 1024) return `${(mb / 1024).toFixed(2)} GB`;
  return `${Math.round(mb)} MB`;
}

/** How much of a usage bar is filled, 0 to 100. */
export function usageFill(percent: number | null | undefined): number {
  const p = typeof percent === "number" && !Number.isNaN(percent) ? percent : 0;
  return Math.min(100, Math.max(0, p));
}

/** The colour of the system memory bar. */
export function ramBarColour(percentUsed: number): string {
  return percentUsed > RAM_RED_ABOVE ? BAR_RED : BAR_BLUE;
}

/** The capacity bar's filled share and colour for used of total slots. */
export function capacityLevel(
  used: number | null | undefined,
  total: number | null | undefined,
): { percent: number; colour: string } {
  const t = typeof total === "number" ? total : 0;
  const u = typeof used === "number" ? used : 0;
  const percent = t <= 0 ? 0 : Math.min(100, Math.round((u / t) * 100));
  const colour = percent > 80 ? BAR_RED : percent > 50 ? BAR_AMBER : BAR_GREEN;
  return { percent, colour };
}

export function runStatusBadgeClass(status: string | null | undefined): string {
  if (status === "running") return "badge ok";
  if (status === "failed" || status === "error") return "badge warn";
  return "badge";
}

// Worker replies as the tabs read them; every part may be missing.
export interface MemoryFigures {
  system?: { percent_used?: number; available_mb?: number; total_mb?: number } | null;
  reason?: string | null;
  by_category_mb?: Partial<Record<ResourceCategory["key"], number>> | null;
  process_counts?: Partial<Record<ResourceCategory["key"], number>> | null;
}

export interface DiskFigures {
  volume?: { free_gb?: number; total_gb?: number; percent_used?: number } | null;
  total_mb?: number | null;
  subdirs_mb?: Record<string, number> | null;
}

export interface ResourcesReply {
  memory?: MemoryFigures | null;
  disk?: DiskFigures | null;
}

export interface CapacityReply {
  slots_total?: number;
  used?: number;
  free?: number;
  queued?: number;
}

export interface ActiveRun {
  run_id?: string;
  flow_id?: string;
  status?: string;
}

/** The message of a failure, or the fallback when it has none. */
export function failureText(e: unknown, fallback: string): string {
  const message = e instanceof Error ? e.message : typeof e === "string" ? e : "";
  return message || fallback;
}
