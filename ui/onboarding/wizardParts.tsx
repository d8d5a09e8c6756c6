// Pieces every wizard step shares: the footer, the error line with its report button, the icon.
import { useFeedbackStore } from "../feedback/feedbackStore";
import { useT } from "../shell/i18n/locale";

export function Icon({ name, className }: { name: string; className?: string }) {
  return (
    <span className={`material-symbols-outlined${className ? ` ${className}` : ""}`} aria-hidden="true">
      {name}
    </span>
  );
}

export interface OnboardingStepFooterProps {
  onBack?: () => void;
  onSkip?: () => void;
  skipLabel?: string;
  rightLabel?: string;
  onRight?: () => void;
  rightDisabled?: boolean;
}

export function OnboardingStepFooter({
  onBack,
  onSkip,
  skipLabel,
  rightLabel,
  onRight,
  rightDisabled,
}: OnboardingStepFooterProps) {
  const t = useT();
  return (
    <div className="ob-step-footer">
      <div>
        {onBack && (
          <button type="button" className="btn btn-ghost ob-btn-back" onClick={onBack}>
            <Icon name="arrow_back" />
            {t("common.back")}
          </button>
        )}
      </div>
      <div className="ob-step-footer-right">
        {onSkip && (
          <button type="button" className="btn btn-ghost ob-btn-skip" onClick={onSkip}>
            {skipLabel ?? t("ob.skip")}
          </button>
        )}
        {rightLabel && onRight && (
          <button type="button" className="btn btn-primary ob-btn-primary" disabled={rightDisabled} onClick={onRight}>
            {rightLabel}
            <Icon name="arrow_forward" />
          </button>
        )}
      </div>
    </div>
  );
}

/** The error line; its button opens the feedback dialog with the message as the prefilled text. */
export function ErrorWithFeedback({ message }: { message: string | null | undefined }) {
  const t = useT();
  if (!message) return null;
  return (
    <div className="ob-error">
      <div className="ob-error-text">{message}</div>
      <button
        type="button"
        className="btn btn-secondary btn-sm ob-error-report"
        onClick={() => useFeedbackStore.getState().open(message)}
      >
        <Icon name="bug_report" />
        {t("ob.reportProblem")}
      </button>
    </div>
  );
}

export function StepTitle({ title, subtitle }: { title: string; subtitle?: string }) {
  return (
    <>
      <h2 className="ob-section-title">{title}</h2>
      {subtitle && <p className="ob-section-sub">{subtitle}</p>}
    </>
  );
}
