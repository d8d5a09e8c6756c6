// What the engine step's progress panel reads from the last install record.
import type { InstallProgress } from "../profiles/engines";

export const ETA_MIN_PCT = 5;
export const MINUTE_MS = 60_000;
export const TIP_ROTATE_MS = 6_000;
export const TIP_KEYS = ["ob.step2.tip1", "ob.step2.tip2", "ob.step2.tip3", "ob.step2.tip4"] as const;

type Lookup = (key: string, params?: Record<string, unknown>) => string;

/** No record yet, or one that says so, draws the sweeping bar. */
export function isIndeterminate(record: InstallProgress | null): boolean {
  return !record || record.indeterminate === true;
}

/** The time left (determinate, at least 5 %, start known) or the time spent (indeterminate with `elapsed_sec`). */
export function installTimeText(
  record: InstallProgress | null,
  startedAt: number | null,
  now: number,
  t: Lookup,
): string {
  const pct = record?.pct;
  if (!isIndeterminate(record) && typeof pct === "number" && pct >= ETA_MIN_PCT && startedAt !== null) {
    const remaining = ((now - startedAt) / pct) * (100 - pct);
    if (remaining < MINUTE_MS) return t("ob.step2.etaUnderMinute");
    return t("ob.step2.etaMinutes", { n: Math.ceil(remaining / MINUTE_MS) });
  }
  if (isIndeterminate(record) && typeof record?.elapsed_sec === "number")
    return t("ob.step2.elapsed", { sec: record.elapsed_sec });
  return "";
}

export function installMessage(record: InstallProgress | null, t: Lookup): string {
  if (record?.message_key === "engine.install.downloading") return t("ob.step2.msgDownloading");
  if (record?.message_key === "engine.install.unpacking") return t("ob.step2.msgUnpacking");
  return t("ob.step2.installPreparing");
}

export function installSizeText(record: InstallProgress | null, t: Lookup): string {
  const done = record?.downloaded_mb;
  const total = record?.total_mb;
  if (typeof done === "number" && typeof total === "number") return t("ob.step2.progressMb", { done, total });
  if (typeof done === "number") return t("ob.step2.downloadedSoFar", { done });
  return "";
}
