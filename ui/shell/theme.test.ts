import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { beforeEach, expect, test } from "vitest";
import { useThemeStore } from "./theme";
import { applyTheme, THEME_STORAGE_KEY } from "./themeMode";

// The page head's classic script, run as the page runs it: before the store or any module has loaded.
const firstTheme = readFileSync(resolve(process.cwd(), "shell/firstTheme.js"), "utf8");
function runFirstTheme(): string | null {
  document.documentElement.removeAttribute("data-theme");
  new Function(firstTheme)();
  return document.documentElement.getAttribute("data-theme");
}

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

test("the head's script applies the mode the store keeps, and the system's without a usable one", () => {
  for (const mode of ["dark", "light", "system"] as const) {
    useThemeStore.getState().setMode(mode);
    const applied = document.documentElement.getAttribute("data-theme");
    expect(runFirstTheme()).toBe(applied);
  }
  const unusable = [null, "not json", "null", "[]", '{"state":{"mode":"sepia"},"version":0}', '{"mode":"dark"}'];
  for (const kept of unusable) {
    localStorage.clear();
    if (kept !== null) localStorage.setItem(THEME_STORAGE_KEY, kept);
    expect(runFirstTheme()).toBeNull();
  }
});
