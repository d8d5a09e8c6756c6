// Hand-overs from the General tab to dialogs owned elsewhere: the feedback dialog and the onboarding wizard.
// Their owners register the opener; until then the buttons are disabled.
import { create } from "zustand";

interface SettingsLinks {
  openFeedback: (() => void) | null;
  replayOnboarding: (() => void) | null;
}

export const useSettingsLinks = create<SettingsLinks>(() => ({ openFeedback: null, replayOnboarding: null }));

/** Registers the feedback dialog's opener (no prefilled text). */
export function registerFeedbackOpener(open: () => void): void {
  useSettingsLinks.setState({ openFeedback: open });
}

/** Registers the onboarding wizard's replay mode. */
export function registerOnboardingReplay(replay: () => void): void {
  useSettingsLinks.setState({ replayOnboarding: replay });
}
