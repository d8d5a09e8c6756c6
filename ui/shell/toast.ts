// Short notices any part of the window can raise, with lifetimes, a repeat rule and a cap.
import { create } from "zustand";

export type ToastKind = "error" | "ok" | "info";

export interface Toast {
  id: number;
  kind: ToastKind;
  title: string;
  detail?: string;
}

export const TOAST_LIFETIMES: Record<ToastKind, number | null> = { ok: 3200, info: 4500, error: null };
export const TOAST_ICONS: Record<ToastKind, string> = { error: "error", ok: "check_circle", info: "info" };
export const TOAST_REPEAT_WINDOW_MS = 4000;
export const TOAST_MAX_SHOWN = 4;

interface ToastState {
  toasts: Toast[];
  push: (kind: ToastKind, title: string, detail?: string) => void;
  dismiss: (id: number) => void;
}

let nextId = 1;
let lastRepeatText: string | null = null;
let lastAcceptedAt = 0;

export const useToastStore = create<ToastState>((set, get) => ({
  toasts: [],
  push: (kind, title, detail) => {
    const repeatText = `${kind}|${title}|${detail ?? ""}`;
    const now = Date.now();
    if (repeatText === lastRepeatText && now - lastAcceptedAt < TOAST_REPEAT_WINDOW_MS) return;
    lastRepeatText = repeatText;
    lastAcceptedAt = now;
    const id = nextId++;
    const toast: Toast = detail === undefined ? { id, kind, title } : { id, kind, title, detail };
    set({ toasts: [...get().toasts, toast].slice(-TOAST_MAX_SHOWN) });
    const lifetime = TOAST_LIFETIMES[kind];
    if (lifetime !== null) setTimeout(() => get().dismiss(id), lifetime);
  },
  dismiss: (id) => set({ toasts: get().toasts.filter((t) => t.id !== id) }),
}));

export const toast = {
  error: (title: string, detail?: string) => useToastStore.getState().push("error", title, detail),
  ok: (title: string, detail?: string) => useToastStore.getState().push("ok", title, detail),
  info: (title: string, detail?: string) => useToastStore.getState().push("info", title, detail),
};

/** Clears the list and the repeat memory; for tests. */
export function resetToastsForTest(): void {
  lastRepeatText = null;
  lastAcceptedAt = 0;
  useToastStore.setState({ toasts: [] });
}
