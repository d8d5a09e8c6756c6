// The confirmation before a run is deleted from history; a click on the backdrop does nothing.
import { useT } from "../shell/i18n/locale";
import type { ExecutionSummary } from "./historyApi";
import { runName } from "./runFormat";

export function DeleteRunConfirm({
  run,
  busy,
  onCancel,
  onConfirm,
}: {
  run: ExecutionSummary;
  busy: boolean;
  onCancel: () => void;
  onConfirm: () => void;
}) {
  const t = useT();
  const when = new Date(run.created_at * 1000).toLocaleString();
  return (
    <div className="exec-modal-backdrop">
      <div className="exec-modal" role="dialog" aria-modal="true" aria-labelledby="del-run-title">
        <h3 id="del-run-title">{t("delRun.title")}</h3>
        <div className="exec-modal-sub">
          “{runName(run) ?? t("exec.adhoc")}” — {when}
        </div>
        <ul className="exec-modal-list">
          <li className="exec-modal-removes">
            <span className="material-symbols-outlined">delete</span>
            {t("delRun.removes")}
          </li>
          <li className="exec-modal-keeps">
            <span className="material-symbols-outlined">check_circle</span>
            <span>
              <b>{t("delRun.keepsStrong")}</b> {t("delRun.keeps")}
            </span>
          </li>
        </ul>
        <div className="exec-modal-actions">
          <button type="button" className="exec-btn" disabled={busy} onClick={onCancel}>
            {t("common.cancel")}
          </button>
          <button type="button" className="exec-btn danger" disabled={busy} onClick={onConfirm}>
            {busy ? t("delRun.deleting") : t("common.delete")}
          </button>
        </div>
      </div>
    </div>
  );
}
