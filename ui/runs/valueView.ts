// How a recorded value is shown: the value markers of history first, then the plain JSON kinds.
export const VALUE_TEXT_LIMIT = 220;

export type ValueView =
  | { kind: "binary"; sizeKb: number | null }
  | { kind: "cutList"; items: unknown[]; total: unknown }
  | { kind: "cutText"; text: string; total: unknown }
  | { kind: "null" }
  | { kind: "bool"; value: boolean }
  | { kind: "number"; value: number }
  | { kind: "link"; url: string }
  | { kind: "text"; text: string }
  | { kind: "longText"; text: string }
  | { kind: "json"; value: unknown };

const URL_TEXT = /^https?:\/\/\S+$/i;

const isPlainObject = (v: unknown): v is Record<string, unknown> => !!v && typeof v === "object" && !Array.isArray(v);

/** The branch that shows a value, in the fixed order: binary, cut list, cut text, null, bool, number, link, text, JSON. */
export function valueView(value: unknown): ValueView {
  if (isPlainObject(value)) {
    if (value.omitted === "binary") {
      const kb = typeof value.bytes === "number" ? Math.round(value.bytes / 1024) : 0;
      return { kind: "binary", sizeKb: kb !== 0 && Number.isFinite(kb) ? kb : null };
    }
    if (Array.isArray(value.list_truncated) && typeof value.truncated !== "string") {
      return { kind: "cutList", items: value.list_truncated, total: value.total_items };
    }
    if (typeof value.truncated === "string")
      return { kind: "cutText", text: value.truncated, total: value.total_chars };
  }
  if (value === null || value === undefined) return { kind: "null" };
  if (typeof value === "boolean") return { kind: "bool", value };
  if (typeof value === "number") return { kind: "number", value };
  if (typeof value === "string") {
    const trimmed = value.trim();
    if (URL_TEXT.test(trimmed)) return { kind: "link", url: trimmed };
    return value.length <= VALUE_TEXT_LIMIT ? { kind: "text", text: value } : { kind: "longText", text: value };
  }
  return { kind: "json", value };
}

/** The rows of a value table: none for nothing or an empty object, one unnamed row for a non-object, else one per key. */
export function valueTableRows(
  value: unknown,
): { empty: true } | { empty: false; single: boolean; rows: Array<[string, unknown]> } {
  if (value === null || value === undefined) return { empty: true };
  if (!isPlainObject(value)) return { empty: false, single: true, rows: [["", value]] };
  const rows = Object.entries(value);
  return rows.length === 0 ? { empty: true } : { empty: false, single: false, rows };
}
