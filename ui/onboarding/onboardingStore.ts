// The onboarding wizard's state: completion and the chosen profile are kept across starts, the rest is per run.
import { create } from "zustand";
import { createJSONStorage, persist } from "zustand/middleware";

export const ONBOARDING_STORAGE_KEY = "onboarding_v1";
export const ONBOARDING_STEP_COUNT = 8;
export const POLICY_STEP = 7;

export interface OnboardingStepState {
  step: number;
  tabId: string | null;
  demoRunResult: { title?: string; url?: string } | null;
  policyChecked: boolean;
  workflowChoice: string | null;
  workflowRunResult: Record<string, unknown> | null;
}

const INITIAL_STEP_STATE: OnboardingStepState = {
  step: 1,
  tabId: null,
  demoRunResult: null,
  policyChecked: false,
  workflowChoice: null,
  workflowRunResult: null,
};

interface OnboardingState extends OnboardingStepState {
  completed: boolean;
  profileId: string | null;
  replayMode: boolean;
  next: () => void;
  back: () => void;
  skip: () => void;
  reset: () => void;
  complete: () => void;
  enterReplayMode: () => void;
  setProfileId: (id: string | null) => void;
  setTabId: (id: string | null) => void;
  setPolicyChecked: (checked: boolean) => void;
  setDemoRunResult: (r: OnboardingStepState["demoRunResult"]) => void;
  setWorkflowChoice: (choice: string | null) => void;
  setWorkflowRunResult: (r: OnboardingStepState["workflowRunResult"]) => void;
}

export const useOnboardingStore = create<OnboardingState>()(
  persist(
    (set, get) => ({
      ...INITIAL_STEP_STATE,
      completed: false,
      profileId: null,
      replayMode: false,
      next: () => set({ step: Math.min(ONBOARDING_STEP_COUNT, get().step + 1) }),
      back: () => set({ step: Math.max(1, get().step - 1) }),
      skip: () => {
        if (get().step === POLICY_STEP)
          throw new Error(`Màn xác nhận chính sách (bước ${POLICY_STEP}) không thể bỏ qua.`);
        get().next();
      },
      reset: () => set({ ...INITIAL_STEP_STATE, completed: false, profileId: null, replayMode: false }),
      complete: () => (get().replayMode ? set({ ...INITIAL_STEP_STATE, replayMode: false }) : set({ completed: true })),
      enterReplayMode: () => set({ ...INITIAL_STEP_STATE, replayMode: true }),
      setProfileId: (profileId) => set({ profileId }),
      setTabId: (tabId) => set({ tabId }),
      setPolicyChecked: (policyChecked) => set({ policyChecked }),
      setDemoRunResult: (demoRunResult) => set({ demoRunResult }),
      setWorkflowChoice: (workflowChoice) => set({ workflowChoice }),
      setWorkflowRunResult: (workflowRunResult) => set({ workflowRunResult }),
    }),
    {
      name: ONBOARDING_STORAGE_KEY,
      version: 0,
      storage: createJSONStorage(() => localStorage),
      partialize: (s) => ({ completed: s.completed, profileId: s.profileId }),
    },
  ),
);

/** A window restarted after the profile step resumes at the browser test. */
export function resumeOnboarding(): void {
  const s = useOnboardingStore.getState();
  if (s.profileId && !s.completed && s.step === 1) useOnboardingStore.setState({ step: 4 });
}

export function resetOnboardingForTest(): void {
  useOnboardingStore.setState({ ...INITIAL_STEP_STATE, completed: false, profileId: null, replayMode: false });
}
