// Light, dark and follow-the-system themes, switched by one attribute on the root element.
import { create } from "zustand";
import { createJSONStorage, persist } from "zustand/middleware";
import { applyTheme, isThemeMode, THEME_STORAGE_KEY, type ThemeMode } from "./themeMode";

export const THEME_OPTIONS: ReadonlyArray<{ mode: ThemeMode; labelKey: string; icon: string; hintKey: string }> = [
  { mode: "light", labelKey: "settings.theme.light", icon: "light_mode", hintKey: "settings.theme.lightHint" },
  { mode: "dark", labelKey: "settings.theme.dark", icon: "dark_mode", hintKey: "settings.theme.darkHint" },
  { mode: "system", labelKey: "settings.theme.system", icon: "computer", hintKey: "settings.theme.systemHint" },
];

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
        return isThemeMode(mode) ? { ...current, mode } : current;
      },
    },
  ),
);
