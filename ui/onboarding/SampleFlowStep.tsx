// Step 5: one of two sample AI flows, run with the user's own question.
import { useEffect, useState } from "react";
import { commands } from "../shell/commands";
import { useT } from "../shell/i18n/locale";
import type { ProfileEntry } from "../shell/records";
import { useOnboardingStore } from "./onboardingStore";
import { runFlowSync, SAMPLE_RUN_LIMIT_MS } from "./syncRun";
import { Icon, OnboardingStepFooter, StepTitle } from "./wizardParts";

export const SAMPLE_FLOWS = [
  { id: "chatgpt-ask", labelKey: "ob.workflow.chatgptLabel", hintKey: "ob.workflow.chatgptHint", site: "chatgpt.com" },
  { id: "dola-ask", labelKey: "ob.workflow.dolaLabel", hintKey: "ob.workflow.dolaHint", site: "dola.ai" },
] as const;

export const NOT_AUTHENTICATED = "not_authenticated";

/** The answer that lets the wizard go on: a response with no error code. */
export function sampleAnswer(result: Record<string, unknown> | null): string | null {
  if (!result || (result.error_code !== undefined && result.error_code !== null)) return null;
  return typeof result.response === "string" ? result.response : null;
}

export function OnboardingSampleFlowStep() {
  const t = useT();
  const wizardProfile = useOnboardingStore((s) => s.profileId);
  const choice = useOnboardingStore((s) => s.workflowChoice);
  const result = useOnboardingStore((s) => s.workflowRunResult);
  const [profiles, setProfiles] = useState<ProfileEntry[]>([]);
  const [picked, setPicked] = useState<string | null>(null);
  const [question, setQuestion] = useState("");
  const [running, setRunning] = useState(false);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    commands.listProfiles().then(
      (list) => {
        if (!live || !Array.isArray(list)) return;
        setProfiles(list);
        setPicked((earlier) => earlier ?? wizardProfile ?? list[0]?.id ?? null);
      },
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [wizardProfile]);

  const flow = SAMPLE_FLOWS.find((f) => f.id === choice) ?? null;

  function choose(id: string) {
    const store = useOnboardingStore.getState();
    store.setWorkflowChoice(id);
    store.setWorkflowRunResult(null);
    setError(null);
  }

  async function run() {
    const prompt = question.trim();
    if (!picked || !flow || !prompt || running) return;
    setRunning(true);
    setError(null);
    const outcome = await runFlowSync(
      flow.id,
      { profile_id: picked, vars: { prompt }, headless: false },
      SAMPLE_RUN_LIMIT_MS,
    );
    if (outcome.ok) useOnboardingStore.getState().setWorkflowRunResult(outcome.output);
    else setError(outcome.error);
    setRunning(false);
  }

  const answer = sampleAnswer(result);
  const store = useOnboardingStore.getState();
  return (
    <>
      <StepTitle title={t("ob.workflow.title")} subtitle={t("ob.workflow.subtitle")} />
      {profiles.length > 1 && (
        <label className="ob-field">
          <span>{t("ob.workflow.profileLabel")}</span>
          <select className="select ob-sample-profile" value={picked ?? ""} onChange={(e) => setPicked(e.target.value)}>
            {profiles.map((p) => (
              <option key={p.id} value={p.id}>
                {p.name}
              </option>
            ))}
          </select>
        </label>
      )}
      <div className="ob-engine-grid">
        {SAMPLE_FLOWS.map((f) => (
          <button
            key={f.id}
            type="button"
            data-flow={f.id}
            className={`ob-engine-card${f.id === choice ? " selected" : ""}`}
            onClick={() => choose(f.id)}
          >
            <strong>{t(f.labelKey)}</strong>
            <span className="ob-muted">{t(f.hintKey)}</span>
            {f.id === choice && <Icon name="check_circle" className="ob-card-mark" />}
          </button>
        ))}
      </div>
      {flow && (
        <>
          <label className="ob-field">
            <span>{t("ob.workflow.promptLabel")}</span>
            <input
              className="input ob-sample-prompt"
              value={question}
              placeholder={t("ob.workflow.promptPlaceholder")}
              onChange={(e) => setQuestion(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === "Enter") void run();
              }}
            />
          </label>
          {error !== null && <div className="ob-error">{t("ob.workflow.error", { message: error })}</div>}
          <div className="ob-action-row">
            <button
              type="button"
              className="btn btn-primary ob-sample-run"
              disabled={running || !question.trim()}
              onClick={() => void run()}
            >
              {running ? t("ob.workflow.running") : t("ob.workflow.runButton")}
            </button>
          </div>
        </>
      )}
      {flow && result?.error_code === NOT_AUTHENTICATED && (
        <div className="ob-warn-box ob-not-signed-in">
          <Icon name="login" />
          <span>{t("ob.workflow.notAuthenticated", { site: flow.site })}</span>
        </div>
      )}
      {answer !== null && (
        <div className="ob-result-box ob-sample-answer">
          <div className="ob-result-label">{t("ob.workflow.resultTitle")}</div>
          <div className="ob-answer-text">{answer}</div>
        </div>
      )}
      <OnboardingStepFooter
        onBack={store.back}
        onSkip={store.skip}
        rightLabel={t("ob.next")}
        onRight={store.next}
        rightDisabled={answer === null}
      />
    </>
  );
}
