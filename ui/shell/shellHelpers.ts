// Shared operations the shell hands to screens: profile labels, proxy display, folder of a path.
import type { ProfileEntry, ProxyEntry } from "./records";

const BROWSER_TYPE_LABELS: Readonly<Record<string, string>> = {
  "camoufox-local": "Chrome CDP (cũ: Camoufox)",
  "camoufox-remote": "Chrome CDP (cũ: Camoufox)",
  "chrome-cdp": "Chrome CDP",
  cloak: "CloakBrowser",
  adspower: "AdsPower",
  gologin: "GoLogin",
  zivuzove: "ZivuzOve",
  multilogin: "Multilogin",
};

export const COVER_MARKER = "zodedaz:cover";

export function browserTypeLabel(browserType: string): string {
  return Object.prototype.hasOwnProperty.call(BROWSER_TYPE_LABELS, browserType)
    ? BROWSER_TYPE_LABELS[browserType]
    : browserType;
}

/** The folder holding a path, in the path's own separator style; null when there is none. */
export function parentFolderOf(path: string): string | null {
  if (!path) return null;
  const backslashed = path.includes("\\");
  const normal = path.replace(/\\/g, "/");
  const cut = normal.lastIndexOf("/");
  if (cut <= 0) return null;
  const folder = normal.slice(0, cut);
  return backslashed ? folder.replace(/\//g, "\\") : folder;
}

/** What the profile list shows as a profile's proxy. */
export function profileProxyDisplay(profile: ProfileEntry, proxies: readonly ProxyEntry[]): string {
  const saved = profile.proxyId ? proxies.find((p) => p.id === profile.proxyId) : undefined;
  if (saved) return `${saved.name} (${saved.server})`;
  const own = profile.proxy ?? "";
  if (!own) return "";
  if (!own.includes(":")) return own;
  return own.split(":").slice(0, 2).join(":");
}
