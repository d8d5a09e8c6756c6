// Light, dark and follow-the-system themes, switched by one attribute on the root element.
import { create } from "zustand";
import { createJSONStorage, persist } from "zustand/middleware";

export type ThemeMode = "system" | "light" | "dark";

export const THEME_STORAGE_KEY = "zodedaz.theme";

export const THEME_OPTIONS: ReadonlyArray<{ mode: ThemeMode; labelKey: string; icon: string; hintKey: string }> = [
  { mode: "light", labelKey: "settings.theme.light", icon: "light_mode", hintKey: "settings.theme.lightHint" },
  { mode: "dark", labelKey: "settings.theme.dark", icon: "dark_mode", hintKey: "settings.theme.darkHint" },
  { mode: "system", labelKey: "settings.theme.system", icon: "computer", hintKey: "settings.theme.systemHint" },
];

/** "system" removes the attribute, so the system's preference decides through the style sheet. */
export function applyTheme(mode: ThemeMode): void {
  const root = document.documentElement;
  if (mode === "system") root.removeAttribute("data-theme");
  else root.setAttribute("data-theme", mode);
}

function isMode(v: unknown): v is ThemeMode {
  return v === "system" || v === "light" || v === "dark";
}

interface ThemeState {
  mode: ThemeMode;
  setMode: (mode: ThemeMode) => void;
}

export const useThemeStore = create<ThemeState>()(
  persist(
    (set) => ({
      mode: "system",
      setMode: (mode) => {
        applyTheme(mode);
        set({ mode });
      },
    }),
    {
      name: THEME_STORAGE_KEY,
      version: 0,
      storage: createJSONStorage(() => localStorage),
      partialize: (s) => ({ mode: s.mode }),
      merge: (persisted, current) => {
        const mode = (persisted as { mode?: unknown } | undefined)?.mode;
        return isMode(mode) ? { ...current, mode } : current;
      },
    },
  ),
);

/** Applies the stored mode (or "system") before the first rendering. */
export function applyStoredTheme(): void {
  applyTheme(useThemeStore.getState().mode);
}
