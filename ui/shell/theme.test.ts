import { beforeEach, expect, test } from "vitest";
import { applyTheme, THEME_STORAGE_KEY, useThemeStore } from "./theme";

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
