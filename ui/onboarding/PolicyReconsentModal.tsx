// Asks again for consent to the usage policy when the recorded consent is not for the current version.
import { useEffect, useState } from "react";
import { errorText } from "../shell/bridge";
import { consentCommands } from "../shell/commands";
import { useT } from "../shell/i18n/locale";
import { useOnboardingStore } from "./onboardingStore";
import { PolicyText } from "./PolicyText";
import "./onboarding.css";

export function PolicyReconsentModal() {
  const t = useT();
  const completed = useOnboardingStore((s) => s.completed);
  const [version, setVersion] = useState<string | null>(null);
  const [checked, setChecked] = useState(false);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    if (!completed) return;
    let live = true;
    consentCommands.getPolicyConsentStatus().then(
      (s) => {
        if (live && s && s.accepted === false) {
          setChecked(false);
          setError(null);
          setVersion(s.currentVersion);
        }
      },
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [completed]);

  async function confirm() {
    if (version === null) return;
    setSaving(true);
    setError(null);
    try {
      await consentCommands.recordPolicyConsent(version);
      setVersion(null);
    } catch (e) {
      setError(t("ob.step6.error", { message: errorText(e) }));
    } finally {
      setSaving(false);
    }
  }

  if (version === null) return null;
  return (
    <div className="modal-overlay ob-reconsent-overlay">
      <div
        className="modal-box ob-reconsent"
        role="dialog"
        aria-modal="true"
        aria-label={t("ob.policy.reconsentTitle")}
      >
        <div className="modal-header">
          <h3>{t("ob.policy.reconsentTitle")}</h3>
        </div>
        <div className="modal-body">
          <p>{t("ob.policy.reconsentIntro")}</p>
          <PolicyText />
          <label className="ob-consent-checkbox">
            <input type="checkbox" checked={checked} onChange={(e) => setChecked(e.target.checked)} />
            {t("ob.step6.checkboxLabel")}
          </label>
          {error !== null && <div className="error">{error}</div>}
        </div>
        <div className="modal-footer">
          <button
            type="button"
            className="btn btn-primary ob-reconsent-confirm"
            disabled={!checked || saving}
            onClick={() => void confirm()}
          >
            {saving ? t("ob.step6.confirming") : t("ob.step6.confirm")}
          </button>
        </div>
      </div>
    </div>
  );
}
