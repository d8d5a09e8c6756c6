// The update prompt's state: what a check found, the download's progress, an error, and "Later" (not persisted).
import { create } from "zustand";

export type UpdaterStatus = "idle" | "checking" | "available" | "downloading" | "installing" | "error";

interface UpdaterState {
  status: UpdaterStatus;
  version: string | null;
  notes: string | null;
  downloadProgress: number | null;
  error: string | null;
  dismissed: boolean;
  dismissedVersion: string | null;
  setStatus: (status: UpdaterStatus) => void;
  setAvailable: (version: string, notes: string | null) => void;
  setProgress: (percent: number | null) => void;
  setError: (text: string) => void;
  dismiss: () => void;
  clearDismissed: () => void;
}

const INITIAL = {
  status: "idle" as UpdaterStatus,
  version: null,
  notes: null,
  downloadProgress: null,
  error: null,
  dismissed: false,
  dismissedVersion: null,
};

export const useUpdaterStore = create<UpdaterState>((set, get) => ({
  ...INITIAL,
  setStatus: (status) => set({ status }),
  setAvailable: (version, notes) =>
    set({ status: "available", version, notes, dismissed: version === get().dismissedVersion }),
  setProgress: (percent) => set({ status: "downloading", downloadProgress: percent }),
  setError: (text) => set({ status: "error", error: text }),
  dismiss: () => set({ dismissed: true, dismissedVersion: get().version }),
  clearDismissed: () => set({ dismissed: false, dismissedVersion: null }),
}));

export function resetUpdaterForTest(): void {
  useUpdaterStore.setState({ ...INITIAL });
}
