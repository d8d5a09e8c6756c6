// The wizard's own steps: language and worker (1), usage policy (7) and finish (8).
import { useEffect, useState } from "react";
import { errorText } from "../shell/bridge";
import { consentCommands } from "../shell/commands";
import { useLocaleStore, useT, type Locale } from "../shell/i18n/locale";
import { useOnboardingStore } from "./onboardingStore";
import { PolicyText } from "./PolicyText";
import { useWorkerProbe } from "./workerProbe";
import { Icon, OnboardingStepFooter, StepTitle } from "./wizardParts";

export const ONBOARDING_LANGUAGES: ReadonlyArray<{ locale: Locale; flag: string; label: string }> = [
  { locale: "vi", flag: "🇻🇳", label: "Tiếng Việt" },
  { locale: "en", flag: "🇬🇧", label: "English" },
];

export function OnboardingLanguageStep() {
  const t = useT();
  const locale = useLocaleStore((s) => s.locale);
  const worker = useWorkerProbe();
  const store = useOnboardingStore.getState();
  return (
    <>
      <div className="ob-locale-row" role="group" aria-label={t("ob.step1.language")}>
        {ONBOARDING_LANGUAGES.map((l) => (
          <button
            key={l.locale}
            type="button"
            data-locale={l.locale}
            className={`ob-locale-btn${l.locale === locale ? " selected" : ""}`}
            aria-pressed={l.locale === locale}
            onClick={() => useLocaleStore.getState().setLocale(l.locale)}
          >
            <span className="ob-locale-flag">{l.flag}</span>
            {l.label}
          </button>
        ))}
      </div>
      <StepTitle title={t("ob.step1.title")} subtitle={t("ob.step1.subtitle")} />
      <div className={`ob-status-row is-${worker}`} data-state={worker}>
        {worker === "checking" && <Icon name="progress_activity" className="ob-spin" />}
        {worker === "ready" && <Icon name="check_circle" />}
        {worker === "failed" && <Icon name="cancel" />}
        <span>
          {worker === "checking"
            ? t("ob.step1.startingWorker")
            : worker === "ready"
              ? t("ob.step1.workerOk")
              : t("ob.step1.workerFail")}
        </span>
      </div>
      <OnboardingStepFooter
        onSkip={store.skip}
        rightLabel={t("ob.step1.start")}
        onRight={store.next}
        rightDisabled={worker !== "ready"}
      />
    </>
  );
}

export function OnboardingPolicyStep() {
  const t = useT();
  const checked = useOnboardingStore((s) => s.policyChecked);
  const [version, setVersion] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    consentCommands.getPolicyConsentStatus().then(
      (s) => {
        if (live && s && typeof s.currentVersion === "string") setVersion(s.currentVersion);
      },
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, []);

  async function confirm() {
    if (version === null) return;
    setSaving(true);
    setError(null);
    try {
      await consentCommands.recordPolicyConsent(version);
      useOnboardingStore.getState().next();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setSaving(false);
    }
  }

  return (
    <>
      <StepTitle title={t("ob.step6.title")} />
      <PolicyText />
      <label className="ob-consent-checkbox">
        <input
          type="checkbox"
          checked={checked}
          onChange={(e) => useOnboardingStore.getState().setPolicyChecked(e.target.checked)}
        />
        {t("ob.step6.checkboxLabel")}
      </label>
      {error !== null && <div className="ob-error">{t("ob.step6.error", { message: error })}</div>}
      <OnboardingStepFooter
        onBack={useOnboardingStore.getState().back}
        rightLabel={saving ? t("ob.step6.confirming") : t("ob.step6.confirm")}
        onRight={() => void confirm()}
        rightDisabled={!checked || version === null || saving}
      />
    </>
  );
}

export function OnboardingFinishStep() {
  const t = useT();
  const hasResult = useOnboardingStore((s) => s.demoRunResult !== null);
  return (
    <>
      <div className="ob-success-badge">
        <Icon name="check_circle" />
      </div>
      <StepTitle
        title={t("ob.step7.title")}
        subtitle={hasResult ? t("ob.step7.withResult") : t("ob.step7.withoutResult")}
      />
      <div className="ob-step-footer ob-step-footer-end">
        <span />
        <button
          type="button"
          className="btn ob-btn-primary ob-btn-finish"
          onClick={() => useOnboardingStore.getState().complete()}
        >
          {t("ob.step7.finish")}
          <Icon name="check" />
        </button>
      </div>
    </>
  );
}
