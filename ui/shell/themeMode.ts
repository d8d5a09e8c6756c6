// The theme's modes and how one is applied, without the store. The stored mode is applied before the window's first
// frame by the page head's classic script (firstTheme.js), which sets what applyTheme sets.

export type ThemeMode = "system" | "light" | "dark";

export const THEME_STORAGE_KEY = "zodedaz.theme";

export function isThemeMode(v: unknown): v is ThemeMode {
  return v === "system" || v === "light" || v === "dark";
}

/** "system" removes the attribute, so the system's preference decides through the style sheet. */
export function applyTheme(mode: ThemeMode): void {
  const root = document.documentElement;
  if (mode === "system") root.removeAttribute("data-theme");
  else root.setAttribute("data-theme", mode);
}
