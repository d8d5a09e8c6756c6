// Element positions the user arranged in the diagram preview, kept in local storage per flow.
import type { Point } from "./layeredLayout";

const KEY_PREFIX = "ov:preview-layout:";

function storage(): Storage | null {
  try {
    return typeof localStorage === "undefined" ? null : localStorage;
  } catch {
    return null;
  }
}

const isPoint = (v: unknown): v is Point =>
  !!v && typeof v === "object" && Number.isFinite((v as Point).x) && Number.isFinite((v as Point).y);

/** The saved map of element id to point; empty for an empty id, a missing key or text that does not parse. */
export function readSavedPositions(flowId: string | null | undefined): Record<string, Point> {
  if (!flowId) return {};
  try {
    const text = storage()?.getItem(KEY_PREFIX + flowId);
    if (!text) return {};
    const parsed: unknown = JSON.parse(text);
    if (!parsed || typeof parsed !== "object" || Array.isArray(parsed)) return {};
    const out: Record<string, Point> = {};
    for (const [id, p] of Object.entries(parsed as Record<string, unknown>))
      if (isPoint(p)) out[id] = { x: p.x, y: p.y };
    return out;
  } catch {
    return {};
  }
}

/** Writes the map; storage failures are ignored. */
export function savePositions(flowId: string, positions: Record<string, Point>): void {
  if (!flowId) return;
  try {
    storage()?.setItem(KEY_PREFIX + flowId, JSON.stringify(positions));
  } catch {
    // storage full or unavailable
  }
}

/** Removes the saved arrangement; storage failures are ignored. */
export function clearSavedPositions(flowId: string): void {
  if (!flowId) return;
  try {
    storage()?.removeItem(KEY_PREFIX + flowId);
  } catch {
    // storage unavailable
  }
}
