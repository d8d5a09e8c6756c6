// The theme's modes and the mode the theme store keeps, read without the store: the page's entry applies the stored
// mode before the window's first frame, and loading the store would bring React into the entry with it.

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

/** The mode the theme store has kept ({ state: { mode }, version }), or "system" when none can be read. */
export function storedThemeMode(): ThemeMode {
  try {
    const kept = JSON.parse(localStorage.getItem(THEME_STORAGE_KEY) ?? "null") as { state?: { mode?: unknown } } | null;
    const mode = kept?.state?.mode;
    return isThemeMode(mode) ? mode : "system";
  } catch {
    return "system";
  }
}
