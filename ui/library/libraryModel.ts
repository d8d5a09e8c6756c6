// The library screen's pure parts: tabs, search, the count and the address of a listed file.
import type { LibraryFilter } from "../shell/navigation";
import type { LibraryItem, RestApiInfo } from "../shell/records";

export const LIBRARY_TABS: ReadonlyArray<{ id: LibraryFilter; labelKey: string; icon: string }> = [
  { id: "all", labelKey: "library.tab.all", icon: "apps" },
  { id: "image", labelKey: "library.tab.image", icon: "image" },
  { id: "video", labelKey: "library.tab.video", icon: "movie" },
];

/** The items whose file name or date folder contains the trimmed, lower-cased search text. */
export function searchLibrary(items: readonly LibraryItem[], search: string): LibraryItem[] {
  const q = search.trim().toLowerCase();
  if (!q) return [...items];
  return items.filter((i) => i.fileName.toLowerCase().includes(q) || (i.dateFolder ?? "").toLowerCase().includes(q));
}

/** The count the toolbar shows: "matching/total" while the search text is not empty as typed, else the total. */
export function libraryCount(search: string, matching: number, total: number): { count: number; text: string | null } {
  return search !== "" ? { count: matching, text: `${matching}/${total}` } : { count: total, text: null };
}

/** The local HTTP API's base address as the back end gave it, without a trailing slash; empty when unknown. */
export function libraryApiBase(info: RestApiInfo | null): string {
  return info && typeof info.baseUrl === "string" ? info.baseUrl.replace(/\/+$/, "") : "";
}

/**
 * Where the window loads a listed file: the local HTTP API while it serves, with the window's media token as "t"
 * (the route asks for the key otherwise); else, and while the token is not known, the asset protocol.
 */
export function librarySrc(
  item: LibraryItem,
  apiBaseUrl: string,
  apiServing: boolean,
  assetSrc: (path: string) => string,
  mediaToken = "",
): string {
  if (!apiServing || !apiBaseUrl || !mediaToken) return assetSrc(item.path);
  const url = apiBaseUrl + item.url;
  return `${url}${url.includes("?") ? "&" : "?"}t=${encodeURIComponent(mediaToken)}`;
}
