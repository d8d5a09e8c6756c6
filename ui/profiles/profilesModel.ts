// Rows of the profiles and proxies screens: filters, search, sort, derived states, use counts.
import type { OpenBrowserInfo, ProfileEntry, ProxyEntry } from "../shell/records";

export const ENGINE_FILTERS: ReadonlyArray<{ id: string; label: string }> = [
  { id: "chrome-cdp", label: "Chrome" },
  { id: "cloak", label: "CloakBrowser" },
  { id: "adspower", label: "AdsPower" },
  { id: "gologin", label: "GoLogin" },
  { id: "multilogin", label: "Multilogin" },
];

export const engineOf = (p: ProfileEntry): string => p.browserType || "chrome-cdp";
export const isRemoteProfile = (p: ProfileEntry): boolean => !["cloak", "chrome-cdp"].includes(engineOf(p));

/** Filter choices that have profiles of exactly that browser type; shown only when more than one has. */
export function engineChoices(profiles: readonly ProfileEntry[]): string[] {
  const used = ENGINE_FILTERS.map((f) => f.id).filter((id) => profiles.some((p) => p.browserType === id));
  return used.length > 1 ? used : [];
}

const timeOf = (p: ProfileEntry): number => (p.updatedAt ? p.updatedAt : (p.createdAt ?? 0));

/** Exact browser type, then the name containing the trimmed search, newest first; equal times keep list order. */
export function profileRows(profiles: readonly ProfileEntry[], engine: string, search: string): ProfileEntry[] {
  let rows = engine ? profiles.filter((p) => p.browserType === engine) : [...profiles];
  const needle = search.trim().toLowerCase();
  if (needle) rows = rows.filter((p) => p.name.toLowerCase().includes(needle));
  return rows
    .map((p, i) => ({ p, i }))
    .sort((a, b) => timeOf(b.p) - timeOf(a.p) || a.i - b.i)
    .map((x) => x.p);
}

export type HeadlessState = "on" | "off" | "inherit";
export const headlessState = (v: boolean | null | undefined): HeadlessState =>
  v === true ? "on" : v === false ? "off" : "inherit";
/** null → true → false → null. */
export const nextHeadless = (v: boolean | null | undefined): boolean | null =>
  v === true ? false : v === false ? null : true;

export interface ProfileStatus {
  key: "prof.status.hidden" | "prof.status.open" | "prof.status.ready" | "prof.status.idle";
  open: boolean;
  hidden: boolean;
  info: OpenBrowserInfo | undefined;
}

export function profileStatus(
  p: ProfileEntry,
  openBrowsers: readonly string[],
  infos: readonly OpenBrowserInfo[],
  activeId: string | null,
): ProfileStatus {
  const open = openBrowsers.includes(p.id);
  const info = infos.find((i) => i.profileId === p.id);
  const hidden = open && info?.headless === true;
  const key = hidden
    ? "prof.status.hidden"
    : open
      ? "prof.status.open"
      : p.id === activeId
        ? "prof.status.ready"
        : "prof.status.idle";
  return { key, open, hidden, info };
}

/** The proxy cell's text: the saved proxy's name, "custom" for an own proxy text, else empty. */
export function proxyCellText(p: ProfileEntry, proxies: readonly ProxyEntry[], customLabel: string): string {
  if (p.proxyId) return proxies.find((x) => x.id === p.proxyId)?.name ?? "";
  return p.proxy ? customLabel : "";
}

export function proxyRows(proxies: readonly ProxyEntry[], search: string): ProxyEntry[] {
  const needle = search.trim().toLowerCase();
  if (!needle) return [...proxies];
  return proxies.filter((x) => x.name.toLowerCase().includes(needle) || x.server.toLowerCase().includes(needle));
}

export const proxyUseCount = (proxyId: string, profiles: readonly ProfileEntry[]): number =>
  profiles.filter((p) => p.proxyId === proxyId).length;
