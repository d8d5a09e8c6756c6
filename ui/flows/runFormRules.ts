// The run forms' rules: when a flow needs a browser, initial values, the may-run rule and the profile choice.
import type { FlowInputDef, ProfileEntry } from "../shell/records";

export type InputValues = Record<string, unknown>;

/** The run form's values while a flow is open in the catalogue. */
export interface RunFormState {
  inputValues: InputValues;
  profileId: string | null;
  headless: boolean;
  keepTab: boolean;
  pickerOpen: boolean;
}

export const INITIAL_RUN_FORM: RunFormState = {
  inputValues: {},
  profileId: null,
  headless: false,
  keepTab: false,
  pickerOpen: false,
};

export const LAST_PROFILE_KEY = "corvane_last_profile_id";

/** A flow needs a browser when one of its nodes opens a session or a page; an unloaded flow does not. */
export function flowNeedsBrowser(flow: unknown): boolean {
  const nodes = flow && typeof flow === "object" ? (flow as { nodes?: unknown }).nodes : undefined;
  if (!Array.isArray(nodes)) return false;
  return nodes.some(
    (n) =>
      n &&
      typeof n === "object" &&
      ((n as { type?: unknown }).type === "browser_session" || (n as { type?: unknown }).type === "goto"),
  );
}

/** For each definition: the flow's vars entry, else its default, else the empty text (null counts as absent). */
export function initialInputValues(defs: readonly FlowInputDef[], flow: unknown): InputValues {
  const vars = flow && typeof flow === "object" ? (flow as { vars?: unknown }).vars : undefined;
  const table = vars && typeof vars === "object" && !Array.isArray(vars) ? (vars as Record<string, unknown>) : {};
  const out: InputValues = {};
  for (const d of defs) {
    const fromVars = table[d.name];
    out[d.name] =
      fromVars !== undefined && fromVars !== null
        ? fromVars
        : d.default !== undefined && d.default !== null
          ? d.default
          : "";
  }
  return out;
}

/** No required input is falsy, and a flow that needs a browser has a profile. */
export function mayRun(
  defs: readonly FlowInputDef[],
  values: InputValues,
  needsBrowser: boolean,
  profileId: string | null,
): boolean {
  if (defs.some((d) => d.required && !values[d.name])) return false;
  return !needsBrowser || profileId !== null;
}

/** Why Run is disabled: a missing profile first, else missing required fields. */
export const runHintKey = (needsBrowser: boolean, profileId: string | null): string =>
  needsBrowser && profileId === null ? "wf.detail.needProfile" : "wf.detail.fillRequired";

export type InputWidget = "boolean" | "number" | "files" | "select" | "text";

export function inputWidget(def: FlowInputDef): InputWidget {
  if (def.typeName === "boolean") return "boolean";
  if (def.typeName === "number") return "number";
  if (def.typeName === "image" || def.typeName === "file") return "files";
  if (def.typeName === "select" || (Array.isArray(def.options) && def.options.length > 0)) return "select";
  return "text";
}

/** The number a number field stores for its text; not a number gives 0. */
export function numberFromField(text: string): number {
  const n = Number(text);
  return text.trim() === "" || !Number.isFinite(n) ? 0 : n;
}

export const showsTypeBadge = (def: FlowInputDef): boolean => !!def.typeName && def.typeName !== "string";

/** The profile a catalogue load picks: the remembered one when listed, else the first, else none. */
export function chooseLoadedProfile(
  profiles: readonly ProfileEntry[],
  remembered: string | null,
): { profileId: string; headless: boolean } | null {
  const p = profiles.find((x) => x.id === remembered) ?? profiles[0];
  return p ? { profileId: p.id, headless: p.headlessOverride ?? false } : null;
}

function storage(): Storage | null {
  try {
    return typeof localStorage === "undefined" ? null : localStorage;
  } catch {
    return null;
  }
}

export function rememberProfileId(id: string): void {
  try {
    storage()?.setItem(LAST_PROFILE_KEY, id);
  } catch {
    // storage full or unavailable
  }
}

export function readRememberedProfileId(): string | null {
  try {
    return storage()?.getItem(LAST_PROFILE_KEY) ?? null;
  } catch {
    return null;
  }
}

export const PROFILE_ENGINE_LABELS: Readonly<Record<string, string>> = {
  "camoufox-local": "Camoufox",
  "camoufox-remote": "Camoufox Remote",
  "chrome-cdp": "Chrome",
  adspower: "AdsPower",
  gologin: "GoLogin",
  multilogin: "Multilogin",
  powerads: "ZivuzOve",
  // the same engine under the browser type the profiles use
  zivuzove: "ZivuzOve",
};

export const engineLabel = (browserType: string | undefined): string =>
  browserType ? (PROFILE_ENGINE_LABELS[browserType] ?? browserType) : "";

/** The key hint beside Run. */
export const runKeyHint = (platform: string): string => (platform.toLowerCase().includes("mac") ? "⌘↵" : "Ctrl+↵");
