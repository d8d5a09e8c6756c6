// Step 4: open the wizard profile's browser and let the demo flow search in it.
import { useState } from "react";
import { errorText, invoke } from "../shell/bridge";
import { useT } from "../shell/i18n/locale";
import { useOnboardingStore } from "./onboardingStore";
import { DEMO_FLOW_ID, DEMO_QUERY, DEMO_RUN_LIMIT_MS, runFlowSync } from "./syncRun";
import { ErrorWithFeedback, Icon, OnboardingStepFooter, StepTitle } from "./wizardParts";

export const SEARCH_HOME_URL = "https://www.google.com/";
const PROFILE_GONE = "profile not found";

type Phase = "idle" | "opening" | "searching";

/** Asks the shell to bring the window forward; the window's permission set refuses it, which is fine. */
export function requestWindowFocus(): void {
  invoke("plugin:window|set_focus", { label: "main" }).catch(() => undefined);
}

const shown = (v: unknown) =>
  typeof v === "string" && v ? v : v === undefined || v === null || v === "" ? "—" : String(v);

export function OnboardingDemoStep() {
  const t = useT();
  const result = useOnboardingStore((s) => s.demoRunResult);
  const [phase, setPhase] = useState<Phase>("idle");
  const [error, setError] = useState<string | null>(null);

  async function run() {
    const store = useOnboardingStore.getState();
    const profileId = store.profileId;
    if (!profileId || phase !== "idle") return;
    setError(null);
    if (!store.tabId) {
      setPhase("opening");
      try {
        const opened = await invoke<{ tabId?: string | null }>("open_profile_browser", {
          id: profileId,
          url: SEARCH_HOME_URL,
        });
        store.setTabId(opened?.tabId ?? null);
      } catch (e) {
        const text = errorText(e);
        setPhase("idle");
        if (text.toLowerCase().includes(PROFILE_GONE)) store.reset();
        else setError(t("ob.step4.error", { message: text }));
        return;
      }
    }
    setPhase("searching");
    const outcome = await runFlowSync(
      DEMO_FLOW_ID,
      { profile_id: profileId, vars: { query: DEMO_QUERY } },
      DEMO_RUN_LIMIT_MS,
    );
    if (outcome.ok) useOnboardingStore.getState().setDemoRunResult(outcome.output as { title?: string; url?: string });
    else setError(t("ob.step4.searchError", { message: outcome.error }));
    setPhase("idle");
    requestWindowFocus();
  }

  const label =
    phase === "opening"
      ? t("ob.step4.opening")
      : phase === "searching"
        ? t("ob.step4.searching")
        : result
          ? t("ob.step4.runAgain")
          : t("ob.step4.runButton");
  const store = useOnboardingStore.getState();
  return (
    <>
      <StepTitle title={t("ob.step4.title")} subtitle={t("ob.step4.subtitle")} />
      <div className="ob-warn-box">
        <Icon name="warning" />
        <span>{t("ob.step4.automationWarn")}</span>
      </div>
      <ErrorWithFeedback message={error} />
      <div className="ob-action-row">
        <button
          type="button"
          className="btn btn-primary ob-demo-run"
          disabled={phase !== "idle"}
          onClick={() => void run()}
        >
          {label}
        </button>
      </div>
      <p className="ob-muted">{t("ob.step4.searchHint", { query: DEMO_QUERY })}</p>
      {result && (
        <div className="ob-result-box">
          <div className="ob-result-row">
            <span>{t("ob.step4.resultTitle")}</span>
            <b className="ob-result-title">{shown(result.title)}</b>
          </div>
          <div className="ob-result-row">
            <span>{t("ob.step4.resultUrl")}</span>
            <b className="ob-result-url">{shown(result.url)}</b>
          </div>
        </div>
      )}
      <OnboardingStepFooter
        onBack={store.back}
        onSkip={store.skip}
        rightLabel={t("ob.next")}
        onRight={store.next}
        rightDisabled={!result}
      />
    </>
  );
}
