// The onboarding wizard: covers the window until it is finished, and again while it is replayed.
import { useEffect, useLayoutEffect, useRef, type ComponentType } from "react";
import { registerOnboardingReplay } from "../settings/settingsLinks";
import { useT } from "../shell/i18n/locale";
import { OnboardingAgentStep } from "./AgentStep";
import { OnboardingDemoStep } from "./DemoStep";
import { OnboardingEngineStep } from "./EngineStep";
import { OnboardingFinishStep, OnboardingLanguageStep, OnboardingPolicyStep } from "./frameSteps";
import { ONBOARDING_STEP_COUNT, resumeOnboarding, useOnboardingStore } from "./onboardingStore";
import { OnboardingProfileStep } from "./ProfileStep";
import { OnboardingSampleFlowStep } from "./SampleFlowStep";
import { Icon } from "./wizardParts";
import "./onboarding.css";

const STEPS: Record<number, ComponentType> = {
  1: OnboardingLanguageStep,
  2: OnboardingEngineStep,
  3: OnboardingProfileStep,
  4: OnboardingDemoStep,
  5: OnboardingSampleFlowStep,
  6: OnboardingAgentStep,
  7: OnboardingPolicyStep,
  8: OnboardingFinishStep,
};

export function OnboardingWizard({ onDone }: { onDone: () => void }) {
  const t = useT();
  const completed = useOnboardingStore((s) => s.completed);
  const replayMode = useOnboardingStore((s) => s.replayMode);
  const step = useOnboardingStore((s) => s.step);
  const content = useRef<HTMLDivElement>(null);

  useEffect(() => {
    resumeOnboarding();
    registerOnboardingReplay(() => useOnboardingStore.getState().enterReplayMode());
  }, []);

  // Before the first paint, so a start that is already finished never takes a screen the user just chose.
  useLayoutEffect(() => {
    if (completed && !replayMode) onDone();
  }, [completed, replayMode, onDone]);

  // Each step opens at its top: a step scrolled to reach its footer would otherwise hand its scroll to the next.
  useLayoutEffect(() => {
    if (content.current) content.current.scrollTop = 0;
  }, [step]);

  if (completed && !replayMode) return null;
  const Step = STEPS[step] ?? OnboardingLanguageStep;
  return (
    <div className="ob-shell" data-step={step}>
      <div className="ob-overlay" />
      <div className="ob-content" ref={content}>
        <div className="ob-card" role="dialog" aria-modal="true" aria-label="Zodedaz">
          <div className="ob-card-header">
            <span className="ob-brand">
              <Icon name="hive" />
              <b>Zodedaz</b>
            </span>
            <span className="ob-step-indicator">
              {t("ob.stepLabel", { current: step, total: ONBOARDING_STEP_COUNT })}
            </span>
          </div>
          <div className="ob-progress-rail">
            {Array.from({ length: ONBOARDING_STEP_COUNT }, (_, i) => (
              <span key={i} className={`ob-progress-seg${i + 1 < step ? " done" : i + 1 === step ? " current" : ""}`} />
            ))}
          </div>
          <div className="ob-wizard-step" key={step}>
            <Step />
          </div>
        </div>
      </div>
    </div>
  );
}
