// The window's channel to the back end: commands, back-end events, window-side events and local-file URLs.
// Works over window.__CORVANE__, which the desktop shell injects before the page runs.

export interface NativeBridge {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): () => void;
  emit?(event: string, payload?: unknown): Promise<void>;
  convertFileSrc?(path: string): string;
}

declare global {
  interface Window {
    __CORVANE__?: NativeBridge;
  }
}

/** What a listener receives: the event's name and its JSON payload. */
export interface BridgeEvent<T = unknown> {
  event: string;
  payload: T;
}

export type UnlistenFn = () => void;

const BRIDGE_MISSING = "Desktop bridge unavailable";

function nativeBridge(): NativeBridge | undefined {
  return typeof window === "undefined" ? undefined : window.__CORVANE__;
}

/** Turns any rejection into the plain text the back end gave. */
export function errorText(e: unknown): string {
  if (typeof e === "string") return e;
  if (e instanceof Error) return e.message;
  if (e && typeof e === "object" && "message" in e && typeof (e as { message: unknown }).message === "string") {
    return (e as { message: string }).message;
  }
  try {
    return JSON.stringify(e) ?? String(e);
  } catch {
    return String(e);
  }
}

/** Invokes a back-end command; rejects with the back end's error text (a string), unchanged. */
export async function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const bridge = nativeBridge();
  if (!bridge) throw BRIDGE_MISSING;
  try {
    return (await bridge.invoke(cmd, args)) as T;
  } catch (e) {
    throw errorText(e);
  }
}

// Listeners of a page without the desktop bridge (tests, a plain browser); window-side events still reach them.
const localListeners = new Map<string, Set<(e: BridgeEvent) => void>>();

/**
 * Subscribes to a back-end or window-side event. The subscription is in place when this returns;
 * the ending function is also handed out through the promise, as screens expect.
 */
export function listenNow<T = unknown>(event: string, handler: (e: BridgeEvent<T>) => void): UnlistenFn {
  const wrapped = handler as (e: BridgeEvent) => void;
  const bridge = nativeBridge();
  if (bridge) return bridge.listen(event, (payload) => wrapped({ event, payload }));
  let set = localListeners.get(event);
  if (!set) localListeners.set(event, (set = new Set()));
  set.add(wrapped);
  return () => {
    localListeners.get(event)?.delete(wrapped);
  };
}

/** Subscribes to an event; the ending function arrives asynchronously. */
export async function listen<T = unknown>(event: string, handler: (e: BridgeEvent<T>) => void): Promise<UnlistenFn> {
  return listenNow(event, handler);
}

/** Sends a window-side event to every listener of this window. */
export async function emit(event: string, payload?: unknown): Promise<void> {
  const bridge = nativeBridge();
  if (bridge?.emit) return bridge.emit(event, payload ?? null);
  for (const handler of [...(localListeners.get(event) ?? [])]) handler({ event, payload: payload ?? null });
}

/** The asset-protocol URL under which the window can load a local file. */
export function convertFileSrc(path: string): string {
  const bridge = nativeBridge();
  return bridge?.convertFileSrc ? bridge.convertFileSrc(path) : `asset://localhost/${encodeURIComponent(path)}`;
}

/**
 * Subscribes inside an effect: returns a clean-up that ends the subscription even when the ending
 * function has not arrived yet, and keeps the handler from running after the clean-up.
 */
export function subscribe<T = unknown>(event: string, handler: (e: BridgeEvent<T>) => void): () => void {
  let gone = false;
  const pending = listen<T>(event, (e) => {
    if (!gone) handler(e);
  });
  return () => {
    gone = true;
    void pending.then((unlisten) => unlisten());
  };
}
