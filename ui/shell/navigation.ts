// Screen keys, the navigation table, page titles and the values the shell derives from its state.
import type { LibraryItem, QueueSnapshot } from "./records";

export const SCREEN_KEYS = [
  "dashboard",
  "runner",
  "execution",
  "library",
  "profiles",
  "proxies",
  "store",
  "api",
  "account",
  "settings",
] as const;
export type ScreenKey = (typeof SCREEN_KEYS)[number];
export const INITIAL_SCREEN: ScreenKey = "runner";

export interface NavItem {
  key: ScreenKey;
  labelKey: string;
  icon: string;
  atBottom: boolean;
}

export const NAV_ITEMS: readonly NavItem[] = [
  { key: "dashboard", labelKey: "nav.dashboard", icon: "space_dashboard", atBottom: false },
  { key: "runner", labelKey: "nav.runner", icon: "account_tree", atBottom: false },
  { key: "execution", labelKey: "nav.execution", icon: "history", atBottom: false },
  { key: "library", labelKey: "nav.library", icon: "photo_library", atBottom: false },
  { key: "profiles", labelKey: "nav.profiles", icon: "manage_accounts", atBottom: false },
  { key: "proxies", labelKey: "nav.proxies", icon: "router", atBottom: false },
  { key: "store", labelKey: "nav.store", icon: "storefront", atBottom: false },
  { key: "api", labelKey: "nav.api", icon: "api", atBottom: false },
  { key: "account", labelKey: "nav.account", icon: "account_circle", atBottom: true },
  { key: "settings", labelKey: "nav.settings", icon: "settings", atBottom: true },
];

export type PagedScreen = Exclude<ScreenKey, "runner">;

/** Title and subtitle keys of every screen but the runner, which has no page header. */
export const PAGE_TITLES: Readonly<Record<PagedScreen, { titleKey: string; subtitleKey: string }>> = Object.fromEntries(
  SCREEN_KEYS.filter((k): k is PagedScreen => k !== "runner").map((k) => [
    k,
    { titleKey: `page.${k}.title`, subtitleKey: `page.${k}.subtitle` },
  ]),
) as Record<PagedScreen, { titleKey: string; subtitleKey: string }>;

export interface QueueCounts {
  queued: number;
  running: number;
  completed: number;
  failed: number;
}

export function queueCounts(snapshot: QueueSnapshot): QueueCounts {
  const counts: QueueCounts = { queued: 0, running: 0, completed: 0, failed: 0 };
  for (const item of snapshot.items ?? []) {
    if (item.status === "queued" || item.status === "pending") counts.queued++;
    else if (item.status === "running" || item.status === "stopping") counts.running++;
    else if (item.status === "completed") counts.completed++;
    else if (item.status === "error") counts.failed++;
  }
  return counts;
}

/** The badge text of a navigation entry, or null when it shows none. */
export function badgeText(count: number): string | null {
  if (count <= 0) return null;
  return count > 99 ? "99+" : String(count);
}

export type LibraryFilter = "all" | "image" | "video";

export function galleryItems(items: readonly LibraryItem[], filter: LibraryFilter): LibraryItem[] {
  return filter === "all" ? [...items] : items.filter((i) => i.mediaType === filter);
}

export function selectedLibraryItem(gallery: readonly LibraryItem[], selectedPath: string | null): LibraryItem | null {
  return gallery.find((i) => i.path === selectedPath) ?? gallery[0] ?? null;
}

export function libraryCounters(items: readonly LibraryItem[]): { all: number; images: number; videos: number } {
  return {
    all: items.length,
    images: items.filter((i) => i.mediaType === "image").length,
    videos: items.filter((i) => i.mediaType === "video").length,
  };
}
