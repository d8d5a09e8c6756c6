// Whether the feedback dialog is open, and a description handed to its next opening.
import { create } from "zustand";

export const FEEDBACK_DESCRIPTION_MAX = 2000;
export const FEEDBACK_LOG_TAIL_MAX = 8000;

interface FeedbackState {
  isOpen: boolean;
  prefill: string | null;
  open: (prefill?: string) => void;
  consumePrefill: () => string;
  close: () => void;
}

export const useFeedbackStore = create<FeedbackState>((set, get) => ({
  isOpen: false,
  prefill: null,
  open: (prefill) => set({ isOpen: true, prefill: prefill ?? null }),
  consumePrefill: () => {
    const text = get().prefill ?? "";
    if (text) set({ prefill: null });
    return text;
  },
  close: () => set({ isOpen: false, prefill: null }),
}));

export function resetFeedbackForTest(): void {
  useFeedbackStore.setState({ isOpen: false, prefill: null });
}
