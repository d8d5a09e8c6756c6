// The language store, the first-start rule and the lookup with plural forms, placeholders and fallbacks.
import { create } from "zustand";
import { createJSONStorage, persist } from "zustand/middleware";
import { EN_DICT } from "./en";
import { VI_DICT } from "./vi";

export type Locale = "vi" | "en";
export type Dictionary = Readonly<Record<string, string>>;
export type TranslateParams = Record<string, unknown>;

export const LOCALE_STORAGE_KEY = "zodedaz.locale";
export const FALLBACK_LOCALE: Locale = "vi";

export const DICTIONARIES: Readonly<Record<Locale, Dictionary>> = { vi: VI_DICT, en: EN_DICT };

export const LANGUAGE_OPTIONS: ReadonlyArray<{ locale: Locale; labelKey: string; flag: string }> = [
  { locale: "vi", labelKey: "settings.language.vi", flag: "🇻🇳" },
  { locale: "en", labelKey: "settings.language.en", flag: "🇬🇧" },
];

// Engines report this zone under its older name as well.
const VIETNAM_TIME_ZONES = new Set(["Asia/Ho_Chi_Minh", "Asia/Saigon"]);

export interface LocaleEnvironment {
  language?: string | null;
  languages?: ReadonlyArray<string> | null;
  timeZone?: () => string | undefined;
}

function browserEnvironment(): LocaleEnvironment | null {
  if (typeof navigator === "undefined") return null;
  return {
    language: navigator.language,
    languages: navigator.languages,
    timeZone: () => Intl.DateTimeFormat().resolvedOptions().timeZone,
  };
}

/** The language used when none is stored: Vietnamese for Vietnamese browsers or Viet Nam's time zone. */
export function detectDefaultLocale(env: LocaleEnvironment | null = browserEnvironment()): Locale {
  if (!env) return "en";
  const tags = [env.language, ...(env.languages ?? [])].filter((t): t is string => !!t);
  if (tags.some((t) => t.toLowerCase().startsWith("vi") || t.toLowerCase().endsWith("-vn"))) return "vi";
  try {
    const zone = env.timeZone?.();
    if (zone && VIETNAM_TIME_ZONES.has(zone)) return "vi";
  } catch {
    // An unreadable time zone says nothing.
  }
  return "en";
}

const PLACEHOLDER = /\{([A-Za-z0-9_]+)\}/g;

/** Looks a key up in one language, with the singular form, the Vietnamese fallback and placeholders. */
export function lookup(locale: string, key: string, params?: TranslateParams): string {
  const dict: Dictionary = DICTIONARIES[locale as Locale] ?? VI_DICT;
  let template: string | undefined;
  if (params && Number(params.count) === 1) template = dict[`${key}_one`];
  template ??= dict[key] ?? VI_DICT[key] ?? key;
  if (!params) return template;
  return template.replace(PLACEHOLDER, (whole, name: string) =>
    Object.prototype.hasOwnProperty.call(params, name) ? String(params[name]) : whole,
  );
}

interface LocaleState {
  locale: Locale;
  setLocale: (locale: Locale) => void;
}

function isLocale(v: unknown): v is Locale {
  return v === "vi" || v === "en";
}

export const useLocaleStore = create<LocaleState>()(
  persist(
    (set) => ({
      locale: detectDefaultLocale(),
      setLocale: (locale) => {
        if (typeof document !== "undefined") document.documentElement.lang = locale;
        set({ locale });
      },
    }),
    {
      name: LOCALE_STORAGE_KEY,
      version: 0,
      storage: createJSONStorage(() => localStorage),
      partialize: (s) => ({ locale: s.locale }),
      merge: (persisted, current) => {
        const locale = (persisted as { locale?: unknown } | undefined)?.locale;
        return isLocale(locale) ? { ...current, locale } : current;
      },
    },
  ),
);

/** Sets the document's language to the one in use; run once at start. */
export function applyLocaleToDocument(): void {
  if (typeof document !== "undefined") document.documentElement.lang = useLocaleStore.getState().locale;
}

/** Lookup in the language current at the moment of the call, for code outside screens. */
export function translate(key: string, params?: TranslateParams): string {
  return lookup(useLocaleStore.getState().locale, key, params);
}

/** Lookup bound to the current language; the calling screen re-renders when the language changes. */
export function useT(): (key: string, params?: TranslateParams) => string {
  const locale = useLocaleStore((s) => s.locale);
  return (key, params) => lookup(locale, key, params);
}
