// The choice before a recorded run is run again: the current saved flow or the flow as it ran.
import { useState } from "react";
import { useT } from "../shell/i18n/locale";
import type { ExecutionDetail } from "./historyApi";
import type { RerunMode } from "./replay";

export function RerunDialog({
  run,
  flowChanged,
  flowExists,
  onCancel,
  onConfirm,
}: {
  run: ExecutionDetail;
  flowChanged: boolean;
  flowExists: boolean;
  onCancel: () => void;
  onConfirm: (mode: RerunMode) => void;
}) {
  const t = useT();
  const currentDisabled = !run.flow_id || !flowExists;
  const [mode, setMode] = useState<RerunMode>(currentDisabled ? "original" : "current");
  const varsLost = run.vars_complete === false;
  const name = run.flow_name || run.flow_id || t("rerun.adhocLabel");
  const choice = (value: RerunMode, title: string, hint: string, disabled: boolean, note?: string) => (
    <label className={`exec-choice${mode === value ? " selected" : ""}${disabled ? " disabled" : ""}`}>
      <input
        type="radio"
        name="rerun-mode"
        value={value}
        checked={mode === value}
        disabled={disabled}
        onChange={() => setMode(value)}
      />
      <span>
        <b>{title}</b>
        <span className="exec-choice-hint">{hint}</span>
        {note ? <span className="exec-choice-note">{note}</span> : null}
      </span>
    </label>
  );
  return (
    <div className="exec-modal-backdrop">
      <div className="exec-modal" role="dialog" aria-modal="true" aria-labelledby="rerun-title">
        <h3 id="rerun-title">{t("rerun.title")}</h3>
        <div className="exec-modal-sub">{t("rerun.sub")}</div>
        {choice(
          "current",
          t("rerun.currentTitle"),
          t("rerun.currentHint", { flow: name }),
          currentDisabled,
          currentDisabled ? t(run.flow_id ? "rerun.currentGoneFlow" : "rerun.currentGoneAdhoc") : undefined,
        )}
        {choice("original", t("rerun.originalTitle"), t("rerun.originalHint"), false)}
        {varsLost ? (
          <div className="exec-warn">
            <span className="material-symbols-outlined">block</span>
            <span>{t("rerun.varsLost")}</span>
          </div>
        ) : flowChanged && mode === "current" ? (
          <div className="exec-warn">
            <span className="material-symbols-outlined">warning</span>
            <span>{t("rerun.changedWarn")}</span>
          </div>
        ) : null}
        <div className="exec-modal-actions">
          <button type="button" className="exec-btn" onClick={onCancel}>
            {t("common.cancel")}
          </button>
          <button type="button" className="exec-btn primary" disabled={varsLost} onClick={() => onConfirm(mode)}>
            {t("rerun.confirm")}
          </button>
        </div>
      </div>
    </div>
  );
}
