// Browser engines: ids, connection settings, the engine store, the worker's connection test, the check pass and loop,
// and the streamed engine install.
import { create } from "zustand";
import { createJSONStorage, persist } from "zustand/middleware";
import { isWorkerHttpError, workerAccess, workerPost } from "../shell/workerClient";
import { WORKER_ROUTES } from "../shell/workerRoutes";

export const ENGINE_IDS = ["chrome-cdp", "cloak", "adspower", "gologin", "multilogin"] as const;
export type EngineId = (typeof ENGINE_IDS)[number];
export const REMOTE_ENGINES: readonly EngineId[] = ["adspower", "gologin", "multilogin"];

export type EngineStatus = "unknown" | "checking" | "ready" | "offline" | "not_configured";

export interface EngineConfig {
  apiUrl: string;
  apiKey: string;
}

export const DEFAULT_ENGINE_CONFIGS: Readonly<Record<string, EngineConfig>> = {
  "chrome-cdp": { apiUrl: "http://localhost:9222", apiKey: "" },
  cloak: { apiUrl: "", apiKey: "" },
  adspower: { apiUrl: "http://local.adspower.net:50325", apiKey: "" },
  gologin: { apiUrl: "https://api.gologin.com", apiKey: "" },
  multilogin: { apiUrl: "https://api.multilogin.com", apiKey: "" },
};

export const ENGINE_STORE_KEY = "engine-store";
export const PASS_OK_DELAY_MS = 60_000;
export const PASS_FAILED_DELAY_MS = 3_000;
export const INSTALL_LIMIT_MS = 600_000;

export const isEngineId = (v: unknown): v is EngineId =>
  typeof v === "string" && (ENGINE_IDS as readonly string[]).includes(v);

const allUnknown = (): Record<string, EngineStatus> => Object.fromEntries(ENGINE_IDS.map((id) => [id, "unknown"]));

interface EngineState {
  statuses: Record<string, EngineStatus>;
  configs: Record<string, EngineConfig>;
  hidden: string[];
  setStatus: (id: string, status: EngineStatus) => void;
  setConfig: (id: string, config: EngineConfig) => void;
  setHidden: (hidden: string[]) => void;
}

/** The stored form keeps each engine's address only: API keys stay in memory. */
export function storedConfigs(configs: Record<string, EngineConfig>): Record<string, { apiUrl: string }> {
  return Object.fromEntries(Object.entries(configs).map(([id, c]) => [id, { apiUrl: c?.apiUrl ?? "" }]));
}

export const useEngineStore = create<EngineState>()(
  persist(
    (set) => ({
      statuses: allUnknown(),
      configs: { ...DEFAULT_ENGINE_CONFIGS },
      hidden: [],
      setStatus: (id, status) => set((s) => ({ statuses: { ...s.statuses, [id]: status } })),
      setConfig: (id, config) => set((s) => ({ configs: { ...s.configs, [id]: config } })),
      setHidden: (hidden) => set({ hidden }),
    }),
    {
      name: ENGINE_STORE_KEY,
      version: 0,
      storage: createJSONStorage(() => localStorage),
      partialize: (s) => ({ configs: storedConfigs(s.configs), hidden: s.hidden }),
      merge: (persisted, current) => {
        const p = persisted as { configs?: unknown; hidden?: unknown } | undefined;
        if (!p || typeof p !== "object") return current;
        const configs =
          p.configs && typeof p.configs === "object" ? (p.configs as Record<string, EngineConfig>) : current.configs;
        const hidden = Array.isArray(p.hidden) ? (p.hidden as string[]) : current.hidden;
        return { ...current, configs, hidden };
      },
    },
  ),
);

export interface ConnectionTest {
  ok: boolean;
  message?: string;
  unreachable?: boolean;
  [key: string]: unknown;
}

/** Asks the worker to test an engine's connection; never fails. */
export async function testEngineConnection(engineId: string, apiUrl: string, apiKey: string): Promise<ConnectionTest> {
  try {
    return await workerPost<ConnectionTest>(WORKER_ROUTES.engineTestConnection, {
      engine_id: engineId,
      api_url: apiUrl,
      api_key: apiKey,
    });
  } catch (e) {
    const message = e instanceof Error ? e.message : "Unknown error";
    return { ok: false, message, unreachable: !isWorkerHttpError(message) };
  }
}

export interface PassInput {
  configs: Record<string, EngineConfig | undefined>;
  hidden: readonly string[];
  setStatus: (id: string, status: EngineStatus) => void;
  test: (engineId: string, apiUrl: string, apiKey: string) => Promise<ConnectionTest>;
}

/** One check pass over the engines in their fixed order; answers false when the worker could not be reached. */
export async function runCheckPass({ configs, hidden, setStatus, test }: PassInput): Promise<boolean> {
  const list: EngineId[] = [];
  for (const id of ENGINE_IDS) {
    if (hidden.includes(id)) continue;
    if (REMOTE_ENGINES.includes(id) && !configs[id]?.apiKey) setStatus(id, "not_configured");
    else list.push(id);
  }
  for (const id of list) {
    setStatus(id, "checking");
    const result = await test(id, configs[id]?.apiUrl ?? "", configs[id]?.apiKey ?? "");
    if (result.unreachable) {
      for (const other of list) setStatus(other, "unknown");
      return false;
    }
    setStatus(id, result.ok ? "ready" : "offline");
  }
  return true;
}

/**
 * The health loop: one for the window, running while at least one view holds it. A pass at once, the next
 * 60 s after a good pass and 3 s after a failed one; a change of settings restarts it with a pass at once.
 */
export function createHealthLoop(runPass: () => Promise<boolean>) {
  let holders = 0;
  let generation = 0;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const start = () => {
    const mine = ++generation;
    clearTimeout(timer);
    const step = async () => {
      const ok = await runPass();
      if (mine !== generation || holders === 0) return;
      timer = setTimeout(step, ok ? PASS_OK_DELAY_MS : PASS_FAILED_DELAY_MS);
    };
    void step();
  };
  return {
    /** A view starts holding the loop; the answer ends its hold. */
    hold(): () => void {
      holders++;
      if (holders === 1) start();
      let held = true;
      return () => {
        if (!held) return;
        held = false;
        holders--;
        if (holders === 0) {
          generation++;
          clearTimeout(timer);
        }
      };
    },
    /** Settings changed: a pass at once and a new schedule, while held. */
    restart(): void {
      if (holders > 0) start();
    },
    /** One extra pass; the schedule stays as it is. */
    refresh(): Promise<boolean> {
      return runPass();
    },
  };
}

export const engineHealthLoop = createHealthLoop(() => {
  const s = useEngineStore.getState();
  return runCheckPass({ configs: s.configs, hidden: s.hidden, setStatus: s.setStatus, test: testEngineConnection });
});

useEngineStore.subscribe((s, prev) => {
  if (s.configs !== prev.configs || s.hidden !== prev.hidden) engineHealthLoop.restart();
});

export interface InstallProgress {
  stage?: string;
  ok?: boolean;
  message?: string;
  pct?: number;
  indeterminate?: boolean;
  message_key?: string;
  elapsed_sec?: number;
  downloaded_mb?: number;
  total_mb?: number;
  [key: string]: unknown;
}

export interface InstallResult {
  ok: boolean;
  message: string;
}

/** Cuts a growing text at line feeds; hands on each non-blank line that parses as JSON; `end` reads the last line. */
export function createLineReader(onRecord: (record: InstallProgress) => void) {
  let rest = "";
  const take = (line: string) => {
    if (line.trim() === "") return;
    try {
      onRecord(JSON.parse(line) as InstallProgress);
    } catch {
      // a line that does not parse is skipped
    }
  };
  return {
    feed(chunk: string): void {
      rest += chunk;
      let cut = rest.indexOf("\n");
      while (cut >= 0) {
        take(rest.slice(0, cut));
        rest = rest.slice(cut + 1);
        cut = rest.indexOf("\n");
      }
    },
    /** The stream closed: a last line without a line feed is still read. */
    end(): void {
      take(rest);
      rest = "";
    },
  };
}

/** Asks the worker to install an engine and hands on each progress record; never fails. */
export async function installEngineStream(
  engineId: string,
  onProgress: (record: InstallProgress) => void,
): Promise<InstallResult> {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), INSTALL_LIMIT_MS);
  try {
    const access = await workerAccess();
    const response = await fetch(access.baseUrl + WORKER_ROUTES.engineInstall, {
      method: "POST",
      headers: { "Content-Type": "application/json", ...access.headers },
      body: JSON.stringify({ engine_id: engineId }),
      signal: controller.signal,
    });
    if (!response.ok || !response.body) {
      let text = "";
      try {
        text = await response.text();
      } catch {
        text = "";
      }
      return { ok: false, message: `HTTP ${response.status}: ${text || response.statusText}` };
    }
    let last: InstallProgress | null = null;
    const lines = createLineReader((record) => {
      last = record;
      onProgress(record);
    });
    const reader = response.body.getReader();
    const decoder = new TextDecoder();
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      lines.feed(decoder.decode(value, { stream: true }));
    }
    lines.feed(decoder.decode());
    lines.end();
    const end = last as InstallProgress | null;
    if (end && end.stage === "done" && end.ok === true) return { ok: true, message: String(end.message ?? "") };
    return {
      ok: false,
      message: end && typeof end.message === "string" && end.message ? end.message : "Install failed",
    };
  } catch (e) {
    return { ok: false, message: e instanceof Error ? e.message : "Install failed" };
  } finally {
    clearTimeout(timer);
  }
}
