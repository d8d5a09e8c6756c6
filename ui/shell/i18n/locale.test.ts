import { beforeEach, describe, expect, test, vi } from "vitest";
import { EN_DICT } from "./en";
import {
  detectDefaultLocale,
  lookup,
  LOCALE_STORAGE_KEY,
  translate,
  useLocaleStore,
  type LocaleEnvironment,
} from "./locale";
import { VI_DICT } from "./vi";

describe("lookup", () => {
  test.each([
    ["en", "library.fileCount", { count: 1 }, "1 file"],
    ["en", "library.fileCount", { count: "1" }, "1 file"],
    ["en", "library.fileCount", { count: 2 }, "2 files"],
    ["en", "library.fileCount", { count: 0 }, "0 files"],
    ["vi", "library.fileCount", { count: 1 }, "1 file"],
    ["vi", "library.fileCount", { count: 2 }, "2 file"],
    ["en", "store.updatesBanner", { count: 1 }, "1 installed flow has an update."],
    ["vi", "store.updatesBanner", { count: 3 }, "Có 3 flow đã cài có bản mới."],
    ["en", "no.such.key", undefined, "no.such.key"],
    ["en", "update.error", {}, "Update failed: {message}"],
    ["en", "update.error", undefined, "Update failed: {message}"],
    ["en", "update.error", { message: "disk full" }, "Update failed: disk full"],
    ["en", "dash.chart.barTitle", { day: "Mon", total: 3, ok: 2 }, "Mon: 3 runs · 2 done · {err} failed"],
    ["fr", "common.cancel", undefined, "Huỷ"],
  ])("%s %s %j → %j", (locale, key, params, expected) => {
    expect(lookup(locale, key, params as Record<string, unknown> | undefined)).toBe(expected);
  });

  test("a key missing from English falls back to Vietnamese", () => {
    const key = "common.cancel";
    const saved = EN_DICT[key];
    delete (EN_DICT as Record<string, string>)[key];
    try {
      expect(lookup("en", key)).toBe("Huỷ");
    } finally {
      (EN_DICT as Record<string, string>)[key] = saved;
    }
  });
});

describe("dictionaries", () => {
  test("both hold the same keys except the English-only singular forms", () => {
    const en = Object.keys(EN_DICT);
    const vi = new Set(Object.keys(VI_DICT));
    const onlyEn = en.filter((k) => !vi.has(k));
    expect(onlyEn.every((k) => k.endsWith("_one") && k.slice(0, -4) in EN_DICT)).toBe(true);
    expect(onlyEn).toHaveLength(9);
    expect([...vi].filter((k) => !(k in EN_DICT))).toEqual([]);
  });

  test("every text is non-empty and both languages use the same placeholders", () => {
    const names = (s: string) => [...s.matchAll(/\{([A-Za-z0-9_]+)\}/g)].map((m) => m[1]).sort();
    const mismatched = Object.keys(VI_DICT).filter((k) => names(VI_DICT[k]).join() !== names(EN_DICT[k]).join());
    expect(mismatched).toEqual([]);
    expect(Object.entries({ ...EN_DICT, ...VI_DICT }).filter(([, v]) => !v.trim())).toEqual([]);
  });
});

describe("detectDefaultLocale", () => {
  const env = (languages: string[], zone?: string | (() => never)): LocaleEnvironment => ({
    language: languages[0],
    languages,
    timeZone: typeof zone === "function" ? zone : () => zone,
  });
  test.each<[string, LocaleEnvironment | null, string]>([
    ["no browser", null, "en"],
    ["en-US then vi-VN", env(["en-US", "vi-VN"], "Europe/Paris"), "vi"],
    ["en-VN alone", env(["en-VN"], "Europe/Paris"), "vi"],
    ["VI in capitals", env(["VI"], "Europe/Paris"), "vi"],
    ["en-US in Asia/Ho_Chi_Minh", env(["en-US"], "Asia/Ho_Chi_Minh"), "vi"],
    ["en-US in Asia/Saigon", env(["en-US"], "Asia/Saigon"), "vi"],
    ["en-US in Paris", env(["en-US"], "Europe/Paris"), "en"],
    ["empty languages", env(["", ""], "Europe/Paris"), "en"],
    [
      "unreadable time zone",
      env(["en-US"], () => {
        throw new Error("no Intl");
      }),
      "en",
    ],
  ])("%s", (_, environment, expected) => {
    expect(detectDefaultLocale(environment)).toBe(expected);
  });
});

describe("language store", () => {
  beforeEach(() => localStorage.clear());

  test("nothing is stored until a language is chosen; then the document and the storage follow", () => {
    expect(localStorage.getItem(LOCALE_STORAGE_KEY)).toBeNull();
    useLocaleStore.getState().setLocale("en");
    expect(document.documentElement.lang).toBe("en");
    expect(JSON.parse(localStorage.getItem(LOCALE_STORAGE_KEY)!)).toEqual({ state: { locale: "en" }, version: 0 });
    expect(translate("common.cancel")).toBe("Cancel");
    useLocaleStore.getState().setLocale("vi");
    expect(translate("common.cancel")).toBe("Huỷ");
  });

  test("a stored language replaces the detected one at start", async () => {
    localStorage.setItem(LOCALE_STORAGE_KEY, JSON.stringify({ state: { locale: "en" }, version: 0 }));
    vi.resetModules();
    vi.stubGlobal("navigator", { language: "vi-VN", languages: ["vi-VN"] });
    try {
      const fresh = await import("./locale");
      expect(fresh.useLocaleStore.getState().locale).toBe("en");
    } finally {
      vi.unstubAllGlobals();
    }
  });
});
