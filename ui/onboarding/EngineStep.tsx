// Step 2: install the recommended engine, with its progress, time left and rotating tips.
import { useEffect, useRef, useState } from "react";
import { EngineLogo } from "../profiles/EngineLogo";
import { engineHealthLoop, installEngineStream, useEngineStore, type InstallProgress } from "../profiles/engines";
import { useT } from "../shell/i18n/locale";
import {
  installMessage,
  installSizeText,
  installTimeText,
  isIndeterminate,
  TIP_KEYS,
  TIP_ROTATE_MS,
} from "./installProgress";
import { useOnboardingStore } from "./onboardingStore";
import { ErrorWithFeedback, Icon, OnboardingStepFooter, StepTitle } from "./wizardParts";

export const RECOMMENDED_ENGINE = "cloak";
const PROS = ["ob.step2.cloakPro1", "ob.step2.cloakPro2", "ob.step2.cloakPro3"];

type EngineView = "ready" | "checking" | "not_ready";

function engineView(status: string | undefined): EngineView {
  if (status === "ready") return "ready";
  if (status === undefined || status === "unknown" || status === "checking") return "checking";
  return "not_ready";
}

function InstallPanel({ record, startedAt }: { record: InstallProgress | null; startedAt: number | null }) {
  const t = useT();
  const [tip, setTip] = useState(0);
  useEffect(() => {
    const timer = setInterval(() => setTip((i) => (i + 1) % TIP_KEYS.length), TIP_ROTATE_MS);
    return () => clearInterval(timer);
  }, []);
  const indeterminate = isIndeterminate(record);
  const size = installSizeText(record, t);
  const pct = typeof record?.pct === "number" ? record.pct : 0;
  return (
    <div className="ob-install-progress">
      <div className={`ob-install-bar${indeterminate ? " indeterminate" : ""}`}>
        <div className="ob-install-fill" style={indeterminate ? undefined : { width: `${pct}%` }} />
      </div>
      <div className="ob-install-stats">
        <span className="ob-install-message">{installMessage(record, t)}</span>
        <span className="ob-install-time">{installTimeText(record, startedAt, Date.now(), t)}</span>
      </div>
      <div className="ob-muted ob-install-size">
        {size}
        {size && " · "}
        {indeterminate ? t("ob.step2.sizeUnknownNote") : t("ob.step2.installKeepOpen")}
      </div>
      <div className="ob-install-tip">
        <Icon name="lightbulb" />
        <span>{t(TIP_KEYS[tip])}</span>
      </div>
    </div>
  );
}

export function OnboardingEngineStep() {
  const t = useT();
  const status = useEngineStore((s) => s.statuses[RECOMMENDED_ENGINE]);
  const [installing, setInstalling] = useState(false);
  const [record, setRecord] = useState<InstallProgress | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [failed, setFailed] = useState(false);
  const startedAt = useRef<number | null>(null);
  const live = useRef(true);

  useEffect(() => {
    live.current = true;
    const release = engineHealthLoop.hold();
    return () => {
      live.current = false;
      release();
    };
  }, []);

  const view = engineView(status);

  async function install() {
    const engines = useEngineStore.getState();
    startedAt.current = Date.now();
    setInstalling(true);
    setError(null);
    setRecord(null);
    engines.setStatus(RECOMMENDED_ENGINE, "checking");
    const result = await installEngineStream(RECOMMENDED_ENGINE, (r) => {
      if (live.current) setRecord(r);
    });
    engines.setStatus(RECOMMENDED_ENGINE, result.ok ? "ready" : "offline");
    if (!live.current) return;
    setInstalling(false);
    setRecord(null);
    if (result.ok) {
      void engineHealthLoop.refresh();
      useOnboardingStore.getState().next();
    } else {
      setFailed(true);
      setError(result.message);
    }
  }

  let right: string;
  if (installing)
    right =
      record?.stage === "download" && typeof record.pct === "number"
        ? t("ob.step2.installingPct", { pct: record.pct })
        : t("ob.step2.installing");
  else if (view === "ready") right = t("ob.next");
  else if (view === "checking") right = t("ob.step2.statusChecking");
  else if (failed) right = t("common.retry");
  else right = t("ob.step2.installButton");

  const chip = installing
    ? ["chip", t("ob.step2.statusInstalling")]
    : view === "ready"
      ? ["chip chip-ok", t("ob.step2.statusReady")]
      : status === "checking"
        ? ["chip", t("ob.step2.statusChecking")]
        : ["chip chip-warn", t("ob.step2.statusNotReady")];

  const store = useOnboardingStore.getState();
  return (
    <>
      <StepTitle title={t("ob.step2.title")} subtitle={t("ob.step2.subtitle")} />
      <div className="ob-engine-solo">
        <div className="ob-engine-card-title">
          <EngineLogo engineId={RECOMMENDED_ENGINE} size={22} />
          <strong>{t("ob.step2.engine.cloak")}</strong>
          <span className={`${chip[0]} ob-engine-chip`}>{chip[1]}</span>
        </div>
        <ul className="ob-engine-pros">
          {PROS.map((key) => (
            <li key={key}>
              <Icon name="check" />
              {t(key)}
            </li>
          ))}
        </ul>
        {view !== "ready" && <p className="ob-muted">{t("ob.step2.cloakSizeNote")}</p>}
      </div>
      {installing && <InstallPanel record={record} startedAt={startedAt.current} />}
      <ErrorWithFeedback message={error ? t("ob.step2.installError", { message: error }) : null} />
      <OnboardingStepFooter
        onBack={store.back}
        onSkip={installing ? undefined : store.skip}
        skipLabel={failed ? t("ob.skip") : t("ob.step2.later")}
        rightLabel={right}
        onRight={() => (!installing && view === "ready" ? store.next() : void install())}
        rightDisabled={installing || (view === "checking" && !installing)}
      />
    </>
  );
}
