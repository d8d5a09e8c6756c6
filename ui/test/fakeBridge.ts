// A stand-in for the desktop bridge: commands answered from a table, events pushed by the test.
import type { NativeBridge } from "../shell/bridge";

export type CommandAnswer = unknown | ((args: Record<string, unknown>) => unknown);

export interface FakeBridge {
  calls: Array<{ cmd: string; args: Record<string, unknown> }>;
  answers: Map<string, CommandAnswer>;
  failures: Map<string, string>;
  push(event: string, payload: unknown): void;
  callsOf(cmd: string): Array<Record<string, unknown>>;
}

/** Installs the fake as window.__CORVANE__; unknown commands fail with a plain text. */
export function installFakeBridge(
  answers: Record<string, CommandAnswer> = {},
  failures: Record<string, string> = {},
): FakeBridge {
  const listeners = new Map<string, Set<(p: unknown) => void>>();
  const fake: FakeBridge = {
    calls: [],
    answers: new Map(Object.entries(answers)),
    failures: new Map(Object.entries(failures)),
    push(event, payload) {
      for (const h of [...(listeners.get(event) ?? [])]) h(payload);
    },
    callsOf(cmd) {
      return fake.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
    },
  };
  const bridge: NativeBridge = {
    invoke(cmd, args = {}) {
      fake.calls.push({ cmd, args });
      if (fake.failures.has(cmd)) return Promise.reject(fake.failures.get(cmd));
      if (!fake.answers.has(cmd)) return Promise.reject(`unknown command ${cmd}`);
      const a = fake.answers.get(cmd);
      return Promise.resolve(typeof a === "function" ? (a as (x: Record<string, unknown>) => unknown)(args) : a);
    },
    listen(event, handler) {
      let set = listeners.get(event);
      if (!set) listeners.set(event, (set = new Set()));
      set.add(handler);
      return () => set!.delete(handler);
    },
    // Window-side events reach the window's own listeners, as with the real bridge.
    emit(event, payload) {
      fake.push(event, payload ?? null);
      return Promise.resolve();
    },
  };
  window.__CORVANE__ = bridge;
  return fake;
}

export function removeFakeBridge(): void {
  delete window.__CORVANE__;
}
