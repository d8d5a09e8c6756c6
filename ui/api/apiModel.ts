// The API screen's derived values: listed tabs, the badge, the addresses and the usage examples.
import type { RestApiInfo } from "../shell/records";

export type ApiTab = "keys" | "models" | "agent";

export const API_TABS: ReadonlyArray<{ id: ApiTab; labelKey: string; icon: string; always: boolean }> = [
  { id: "keys", labelKey: "api.tab.keys", icon: "key", always: false },
  { id: "models", labelKey: "api.tab.models", icon: "smart_toy", always: false },
  { id: "agent", labelKey: "api.tab.agent", icon: "terminal", always: true },
];

export const DEFAULT_API_ADDRESS = "http://127.0.0.1:3890";
export const KEY_PLACEHOLDER = "<api-key>";

export const listedTabs = (apiOn: boolean) => API_TABS.filter((t) => apiOn || t.always);
export const shownTab = (chosen: ApiTab, apiOn: boolean): ApiTab => (apiOn ? chosen : "agent");

export function apiBadge(info: RestApiInfo | null): { className: string; key: string } {
  if (!info?.enabled) return { className: "badge", key: "api.badge.disabled" };
  return info.running
    ? { className: "badge ok", key: "api.badge.running" }
    : { className: "badge warn", key: "api.badge.starting" };
}

export const docsUrlOf = (info: RestApiInfo) => info.docsUrl || `${info.baseUrl}/api/docs`;
export const showsHostWarning = (host: string | null | undefined) => !!host && host !== "127.0.0.1";
export const messageClass = (message: string) => (message.startsWith("Error") ? "is-error" : "is-ok");

/** The address clients call: the public URL when set (blanks count as none), else the local base URL. */
export function apiAddresses(info: RestApiInfo | null): { base: string; publicUrl: string; address: string } {
  const base = info?.baseUrl ?? "";
  const publicUrl = (info?.publicUrl ?? "").trim();
  return { base, publicUrl, address: publicUrl || base };
}

export function usageExamples(address: string, key: string, keyShown: boolean): { curl: string; python: string } {
  const at = address || DEFAULT_API_ADDRESS;
  const k = keyShown && key ? key : KEY_PLACEHOLDER;
  const curl = [
    `curl ${at}/v1/chat/completions \\`,
    `  -H "Authorization: Bearer ${k}" \\`,
    `  -H "Content-Type: application/json" \\`,
    `  -d '{"model":"chatgpt-ask","messages":[{"role":"user","content":"Hello"}]}'`,
  ].join("\n");
  const python = [
    "from openai import OpenAI",
    `client = OpenAI(base_url="${at}/v1", api_key="${k}")`,
    `print(client.chat.completions.create(model="chatgpt-ask", messages=[{"role": "user", "content": "Hello"}]).choices[0].message.content)`,
  ].join("\n");
  return { curl, python };
}
