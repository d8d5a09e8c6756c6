// The value of a file or image input: a JSON array text of local paths and web addresses.

export const IMAGE_EXTENSIONS = ["png", "jpg", "jpeg", "gif", "webp", "bmp", "svg"] as const;

/** Reads a value: JSON array text (falsy elements dropped), else one item per non-blank line. */
export function parseFileList(value: unknown): string[] {
  if (typeof value !== "string" || value.trim() === "") return [];
  const trimmed = value.trim();
  if (trimmed.startsWith("[")) {
    try {
      const parsed: unknown = JSON.parse(trimmed);
      if (Array.isArray(parsed)) return parsed.filter((x) => !!x).map((x) => (typeof x === "string" ? x : String(x)));
    } catch {
      // read as lines below
    }
  }
  return value
    .split(/\r\n|\r|\n/)
    .map((l) => l.trim())
    .filter((l) => l !== "");
}

/** The empty list is the empty text; any other list its JSON array text. */
export const serializeFileList = (items: readonly string[]): string =>
  items.length === 0 ? "" : JSON.stringify(items);

/** Appends the picked texts that are not empty and not yet listed, in picked order. */
export function addToFileList(current: readonly string[], picked: readonly string[]): string[] {
  const out = [...current];
  for (const p of picked) if (p && !out.includes(p)) out.push(p);
  return out;
}

export const removeFromFileList = (current: readonly string[], index: number): string[] =>
  current.filter((_, i) => i !== index);

export const isWebAddress = (item: string): boolean => item.startsWith("http://") || item.startsWith("https://");

export function hasImageExtension(item: string): boolean {
  const m = /\.([A-Za-z0-9]+)$/.exec(item);
  return !!m && (IMAGE_EXTENSIONS as readonly string[]).includes(m[1].toLowerCase());
}

/** Whether a row shows a thumbnail. */
export const showsThumbnail = (kind: "image" | "file", item: string): boolean =>
  kind === "image" || hasImageExtension(item);

/** The row's label: long items keep their last 38 characters after an ellipsis. */
export const fileItemLabel = (item: string): string => (item.length > 40 ? "…" + item.slice(-38) : item);
