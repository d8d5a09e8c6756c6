// Figures of the Overview: saved time, the success rate, the 30 chart days and the reload rules.
import type { OverviewDay, OverviewTotals } from "./historyApi";
import type { Translate } from "./runFormat";

export const CHART_DAYS = 30;
export const RELOAD_DELAY_MS = 400;
export const RECENT_LIMIT = 8;

/** Value and unit texts of a saved time: seconds, minutes, "2h 5m", whole hours, "1d 3h". */
export function formatSavedTime(ms: number, t: Translate): { value: string; unit: string } {
  const m = Math.floor(ms / 60000);
  if (m < 1) return { value: String(Math.round(ms / 1000)), unit: t("unit.seconds") };
  if (m < 60) return { value: String(m), unit: t("unit.minutes") };
  const h = Math.floor(m / 60);
  const r = m % 60;
  if (h < 24) return r > 0 ? { value: `${h}h ${r}m`, unit: "" } : { value: String(h), unit: t("unit.hours") };
  return { value: `${Math.floor(h / 24)}d ${h % 24}h`, unit: "" };
}

/** Completed over total as a rounded percentage, or "—" without an answer or runs. */
export function successRate(totals: OverviewTotals | null | undefined): string {
  const total = totals?.total ?? 0;
  if (!totals || total === 0) return "—";
  return `${Math.round(((totals.completed ?? 0) / total) * 100)}%`;
}

const pad = (n: number) => String(n).padStart(2, "0");

/** The local calendar day key of a date, "YYYY-MM-DD". */
export function dayKey(d: Date): string {
  return `${String(d.getFullYear()).padStart(4, "0")}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

/** The last 30 local calendar days, oldest first, each with its figures or zeros. */
export function chartDays(daily: readonly OverviewDay[] | null | undefined, now: Date = new Date()): OverviewDay[] {
  const byDay = new Map<string, OverviewDay>();
  for (const d of daily ?? []) if (d && typeof d.day === "string" && !byDay.has(d.day)) byDay.set(d.day, d);
  const out: OverviewDay[] = [];
  for (let i = 0; i < CHART_DAYS; i++) {
    // stepping the day of the month keeps to calendar days across daylight-saving changes
    const key = dayKey(new Date(now.getFullYear(), now.getMonth(), now.getDate() - (CHART_DAYS - 1) + i));
    const d = byDay.get(key);
    out.push({ day: key, total: d?.total ?? 0, ok: d?.ok ?? 0, err: d?.err ?? 0 });
  }
  return out;
}

/** The chart's scale: the largest day total, at least 1. */
export function chartScale(days: readonly OverviewDay[]): number {
  return Math.max(1, ...days.map((d) => d.total || 0));
}

/** The label under a chart column: the day of the month under columns 1, 6, 11, 16, 21 and 26, else a space. */
export function chartDayLabel(index: number, day: string): string {
  return index % 5 === 0 && index <= 25 ? day.slice(-2) : " ";
}

/** The chip classes of a recent run's status. */
export function recentStatusChip(status: string): string {
  if (status === "done") return "chip chip-dot chip-ok";
  if (status === "error" || status === "interrupted") return "chip chip-dot chip-danger";
  if (status === "running") return "chip chip-dot chip-accent chip-live";
  return "chip chip-dot";
}

/** Stream records that make the Overview reload. */
export const reloadsOverview = (type: unknown) => type === "run_created" || type === "run_finished";
