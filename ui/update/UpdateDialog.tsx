// The update prompt, above every screen; it draws itself from the updater store.
import { useT } from "../shell/i18n/locale";
import { downloadAndInstallUpdate, useAppUpdateCheck } from "./updateLogic";
import { useUpdaterStore } from "./updaterStore";
import "./update.css";

export function UpdateDialog() {
  const t = useT();
  const s = useUpdaterStore();
  const shown =
    (s.status === "available" && !s.dismissed) ||
    s.status === "downloading" ||
    s.status === "installing" ||
    s.status === "error";
  if (!shown) return null;
  const busy = s.status === "downloading" || s.status === "installing";
  return (
    <div className="modal-overlay update-overlay">
      <div className="modal-box update-box" role="dialog" aria-modal="true" data-status={s.status}>
        <div className="modal-header">
          <h3 className="update-title">
            {s.status === "error" ? t("update.errorTitle") : t("update.title", { version: s.version ?? "" })}
          </h3>
        </div>
        <div className="modal-body update-body">
          {s.status === "available" ? (
            <p className="update-notes">{s.notes ? s.notes : t("update.availableBody")}</p>
          ) : null}
          {busy ? (
            <p className="update-progress">
              {t("update.downloading")}
              {s.downloadProgress !== null ? ` ${s.downloadProgress}%` : ""}
            </p>
          ) : null}
          {s.status === "error" ? (
            <div className="error update-error">{t("update.error", { message: s.error ?? "" })}</div>
          ) : null}
        </div>
        {s.status === "available" || s.status === "error" ? (
          <div className="modal-footer">
            {s.status === "available" ? (
              <>
                <button
                  type="button"
                  className="btn btn-primary update-now"
                  onClick={() => void downloadAndInstallUpdate()}
                >
                  {t("update.updateNow")}
                </button>
                <button type="button" className="btn btn-secondary update-later" onClick={() => s.dismiss()}>
                  {t("update.later")}
                </button>
              </>
            ) : (
              <button type="button" className="btn btn-secondary update-close" onClick={() => s.setStatus("idle")}>
                {t("common.close")}
              </button>
            )}
          </div>
        ) : null}
      </div>
    </div>
  );
}

/** The shell's part of updating: the periodic check and the prompt. */
export function AppUpdater() {
  useAppUpdateCheck();
  return <UpdateDialog />;
}
