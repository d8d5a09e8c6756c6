import { beforeEach, expect, test } from "vitest";
import { useThemeStore } from "./theme";
import { applyTheme, storedThemeMode, THEME_STORAGE_KEY } from "./themeMode";

beforeEach(() => localStorage.clear());

test("modes set or remove the root attribute; only a choice is stored", () => {
  applyTheme("system");
  expect(localStorage.getItem(THEME_STORAGE_KEY)).toBeNull();
  useThemeStore.getState().setMode("dark");
  expect(document.documentElement.getAttribute("data-theme")).toBe("dark");
  useThemeStore.getState().setMode("light");
  expect(document.documentElement.getAttribute("data-theme")).toBe("light");
  expect(JSON.parse(localStorage.getItem(THEME_STORAGE_KEY)!)).toEqual({ state: { mode: "light" }, version: 0 });
  useThemeStore.getState().setMode("system");
  expect(document.documentElement.hasAttribute("data-theme")).toBe(false);
});

test("the entry reads the mode the store keeps, and the system's without a usable one", () => {
  for (const mode of ["dark", "light", "system"] as const) {
    useThemeStore.getState().setMode(mode);
    expect(storedThemeMode()).toBe(mode);
  }
  const unusable = [null, "not json", "null", '{"state":{"mode":"sepia"},"version":0}', '{"mode":"dark"}'];
  for (const kept of unusable) {
    localStorage.clear();
    if (kept !== null) localStorage.setItem(THEME_STORAGE_KEY, kept);
    expect(storedThemeMode()).toBe("system");
  }
});
