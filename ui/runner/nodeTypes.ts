// The worker's node types: the icon and the colour category of each.
export type NodeCategory = "nav" | "action" | "extract" | "media" | "control" | "io";

const NODE_TYPES: ReadonlyArray<[string, string, NodeCategory]> = [
  ["browser_session", "web", "nav"],
  ["session_guard", "shield", "nav"],
  ["goto", "open_in_new", "nav"],
  ["new_tab", "tab", "nav"],
  ["switch_tab", "swap_horiz", "nav"],
  ["close_tab", "tab_close", "nav"],
  ["click", "mouse", "action"],
  ["type", "keyboard", "action"],
  ["scroll", "swipe", "action"],
  ["hover", "ads_click", "action"],
  ["key_press", "keyboard_alt", "action"],
  ["hotkey", "keyboard_command_key", "action"],
  ["upload_file", "upload", "action"],
  ["upload_via_chooser", "file_upload", "action"],
  ["wait", "hourglass_empty", "action"],
  ["extract", "data_object", "extract"],
  ["extract_baseline", "difference", "extract"],
  ["eval_js", "code", "extract"],
  ["poll_until_change", "refresh", "extract"],
  ["poll_stream_text", "rss_feed", "extract"],
  ["download_file", "download", "media"],
  ["save_images_to_library", "photo_library", "media"],
  ["resolve_images", "image_search", "media"],
  ["screenshot", "screenshot_monitor", "media"],
  ["condition", "call_split", "control"],
  ["loop", "repeat", "control"],
  ["subflow", "account_tree", "control"],
  ["return", "keyboard_return", "control"],
  ["set_var", "edit_note", "control"],
  ["emit_progress", "stream", "io"],
  ["human_pause", "pause_circle", "io"],
];

export const NODE_TYPE_ICONS: Readonly<Record<string, string>> = Object.fromEntries(
  NODE_TYPES.map(([t, icon]) => [t, icon]),
);
export const NODE_TYPE_CATEGORIES: Readonly<Record<string, NodeCategory>> = Object.fromEntries(
  NODE_TYPES.map(([t, , category]) => [t, category]),
);

const has = (table: Readonly<Record<string, unknown>>, key: string) => Object.prototype.hasOwnProperty.call(table, key);

/** The node's own icon, else its type's icon, else undefined. */
export function nodeIcon(type: string | undefined, ownIcon?: string | null): string | undefined {
  if (ownIcon) return ownIcon;
  return type !== undefined && has(NODE_TYPE_ICONS, type) ? NODE_TYPE_ICONS[type] : undefined;
}

/** The category that colours a node type; "io" for a type outside the table. */
export function nodeCategory(type: string | undefined): NodeCategory {
  return type !== undefined && has(NODE_TYPE_CATEGORIES, type) ? NODE_TYPE_CATEGORIES[type] : "io";
}
