// Step 3: create the wizard's first profile, or skip with an existing one.
import { useEffect, useState } from "react";
import { PROFILE_BROWSER_TYPE, PROFILE_LOCALE } from "../profiles/profilesController";
import { errorText } from "../shell/bridge";
import { commands } from "../shell/commands";
import { useT } from "../shell/i18n/locale";
import { useOnboardingStore } from "./onboardingStore";
import { Icon, OnboardingStepFooter, StepTitle } from "./wizardParts";

export function OnboardingProfileStep() {
  const t = useT();
  const [name, setName] = useState("");
  const [creating, setCreating] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [existing, setExisting] = useState<{ any: boolean; fallback: string | null }>({ any: false, fallback: null });

  useEffect(() => {
    let live = true;
    void Promise.all([commands.listProfiles().catch(() => []), commands.getActiveProfileId().catch(() => null)]).then(
      ([profiles, active]) => {
        if (!live) return;
        const list = Array.isArray(profiles) ? profiles : [];
        setExisting({ any: list.length > 0, fallback: active || list[0]?.id || null });
      },
    );
    return () => {
      live = false;
    };
  }, []);

  async function create() {
    const trimmed = name.trim();
    if (!trimmed || creating) return;
    setCreating(true);
    setError(null);
    try {
      const profile = await commands.createProfile({
        name: trimmed,
        proxy: null,
        proxyId: null,
        browserType: PROFILE_BROWSER_TYPE,
        remoteProfileId: null,
        remoteApiUrl: null,
        locale: PROFILE_LOCALE,
      });
      const store = useOnboardingStore.getState();
      store.setProfileId(profile.id);
      store.next();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setCreating(false);
    }
  }

  function skip() {
    const store = useOnboardingStore.getState();
    if (existing.fallback) store.setProfileId(existing.fallback);
    store.skip();
  }

  return (
    <>
      <StepTitle title={t("ob.step3.title")} subtitle={t("ob.step3.subtitle")} />
      <div className="ob-info-box">
        <Icon name="info" />
        <span>{t("ob.step3.whatIsProfile")}</span>
      </div>
      <label className="ob-field">
        <span>{t("ob.step3.nameLabel")}</span>
        <input
          className="input ob-profile-name"
          autoFocus
          value={name}
          placeholder={t("ob.step3.namePlaceholder")}
          onChange={(e) => setName(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter") void create();
          }}
        />
      </label>
      {error !== null && <div className="ob-error">{t("ob.step3.error", { message: error })}</div>}
      <div className="ob-action-row">
        <button
          type="button"
          className="btn btn-primary ob-create-profile"
          disabled={creating || !name.trim()}
          onClick={() => void create()}
        >
          {creating ? t("ob.step3.creating") : t("ob.step3.create")}
        </button>
      </div>
      <OnboardingStepFooter onBack={useOnboardingStore.getState().back} onSkip={existing.any ? skip : undefined} />
    </>
  );
}
