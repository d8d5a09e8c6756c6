// Pending updates of installed store flows: the single-flight check and its daily schedule.
import { useEffect } from "react";
import { create } from "zustand";
import { storeCommands } from "../shell/commands";
import type { FlowUpdateInfo, FlowWarning } from "../shell/records";

export const FLOW_UPDATE_CHECK_INTERVAL_MS = 86_400_000;

interface FlowUpdatesState {
  updates: FlowUpdateInfo[];
  setUpdates: (updates: FlowUpdateInfo[]) => void;
  removeUpdate: (slug: string) => void;
}

export const useFlowUpdatesStore = create<FlowUpdatesState>((set, get) => ({
  updates: [],
  setUpdates: (updates) => set({ updates }),
  removeUpdate: (slug) => set({ updates: get().updates.filter((u) => u.slug !== slug) }),
}));

let checking = false;

/** One update check; a call while one runs returns at once. Failures only reach the console. */
export async function checkFlowUpdates(): Promise<void> {
  if (checking) return;
  checking = true;
  try {
    const updates = await storeCommands.storeCheckUpdates();
    useFlowUpdatesStore.getState().setUpdates(Array.isArray(updates) ? updates : []);
  } catch (e) {
    console.warn("flow update check (silent) failed", e);
  } finally {
    checking = false;
  }
}

/** Checks when mounted and then once a day while mounted. */
export function useFlowUpdateSchedule(): void {
  useEffect(() => {
    void checkFlowUpdates();
    const timer = setInterval(() => void checkFlowUpdates(), FLOW_UPDATE_CHECK_INTERVAL_MS);
    return () => clearInterval(timer);
  }, []);
}

/** The warnings shown anywhere in the store: codes beginning with "SEC_", in their order. */
export function filterSecurityWarnings(warnings: readonly FlowWarning[] | null | undefined): FlowWarning[] {
  return (warnings ?? []).filter((w) => typeof w.code === "string" && w.code.startsWith("SEC_"));
}

/**
 * What a security preview found: the "SEC_" findings, or that the check could not run (then the
 * user is asked to confirm as for findings).
 */
export interface PreviewOutcome {
  warnings: FlowWarning[];
  failed: string | null;
}

export async function previewSecurity(slug: string, version: string): Promise<PreviewOutcome> {
  try {
    return { warnings: filterSecurityWarnings(await storeCommands.storePreviewUpdate(slug, version)), failed: null };
  } catch (e) {
    return { warnings: [], failed: typeof e === "string" ? e : String(e) };
  }
}

export const needsSecurityConfirm = (p: PreviewOutcome): boolean => p.warnings.length > 0 || p.failed !== null;

export function resetFlowUpdatesForTest(): void {
  checking = false;
  useFlowUpdatesStore.setState({ updates: [] });
}
