// Icons that group headers draw, by name; a name outside the table is drawn as play_circle.
import { NODE_TYPE_ICONS } from "./nodeTypes";

const EXTRA = ["play_circle", "folder", "login", "expand_more", "send", "drag_indicator"];
const KNOWN = new Set<string>([...Object.values(NODE_TYPE_ICONS), ...EXTRA]);
const DRAWN_AS: Readonly<Record<string, string>> = { file_upload: "upload" };

/** The icon-font ligature a group icon is drawn with. */
export function iconGlyph(name: string | null | undefined): string {
  if (!name || !KNOWN.has(name)) return "play_circle";
  return DRAWN_AS[name] ?? name;
}
