// The floating report button and the feedback dialog: description, context, worker log tail and a screenshot.
import { useEffect, useState } from "react";
import { errorText } from "../shell/bridge";
import { commands, feedbackCommands } from "../shell/commands";
import { useT } from "../shell/i18n/locale";
import { toast } from "../shell/toast";
import { FEEDBACK_DESCRIPTION_MAX, FEEDBACK_LOG_TAIL_MAX, useFeedbackStore } from "./feedbackStore";
import { registerFeedbackOpener } from "../settings/settingsLinks";
import "./feedback.css";

export function FeedbackButton() {
  const t = useT();
  const isOpen = useFeedbackStore((s) => s.isOpen);
  if (isOpen) return null;
  return (
    <button
      type="button"
      className="feedback-fab"
      title={t("feedback.dialog.title")}
      onClick={() => useFeedbackStore.getState().open()}
    >
      <span className="material-symbols-outlined">bug_report</span>
    </button>
  );
}

export function FeedbackDialog() {
  const t = useT();
  const isOpen = useFeedbackStore((s) => s.isOpen);
  const close = useFeedbackStore((s) => s.close);
  const [description, setDescription] = useState("");
  const [logTail, setLogTail] = useState("");
  const [appVersion, setAppVersion] = useState("");
  const [os, setOs] = useState("");
  const [shotPath, setShotPath] = useState<string | null>(null);
  const [shotData, setShotData] = useState<string | null>(null);
  const [sending, setSending] = useState(false);
  const [error, setError] = useState<string | null>(null);

  // The Settings screen's feedback button opens this dialog.
  useEffect(() => registerFeedbackOpener(() => useFeedbackStore.getState().open()), []);

  useEffect(() => {
    if (!isOpen) return;
    setDescription(useFeedbackStore.getState().consumePrefill());
    setShotPath(null);
    setShotData(null);
    setError(null);
    setSending(false);
    setAppVersion("");
    setOs("");
    setLogTail("");
    let live = true;
    feedbackCommands.getFeedbackContext().then(
      (c) => {
        if (!live) return;
        setAppVersion(c?.appVersion ?? "");
        setOs(c?.os ?? "");
        setLogTail(c?.workerLogTail ?? "");
      },
      (e) => live && setError(errorText(e)),
    );
    return () => {
      live = false;
    };
  }, [isOpen]);

  async function attach() {
    setError(null);
    let chosen: string | string[] | null;
    try {
      chosen = await commands.openDialog({
        title: t("feedback.dialog.pickImageTitle"),
        multiple: false,
        filters: [{ name: "Images", extensions: ["png", "jpg", "jpeg", "webp"] }],
      });
    } catch (e) {
      setError(errorText(e));
      return;
    }
    const path = Array.isArray(chosen) ? (chosen.length === 1 ? chosen[0] : null) : chosen;
    if (!path) return;
    try {
      const data = await feedbackCommands.readFeedbackScreenshot(path);
      setShotPath(path);
      setShotData(data);
    } catch (e) {
      setError(errorText(e));
    }
  }

  async function send() {
    const text = description.trim();
    if (!text) {
      setError(t("feedback.dialog.errorEmpty"));
      return;
    }
    setSending(true);
    setError(null);
    try {
      await feedbackCommands.submitFeedback({
        description: text,
        screenshotBase64: shotData,
        appVersion,
        os,
        workerLogTail: logTail,
      });
      toast.ok(t("feedback.dialog.sentTitle"));
      close();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setSending(false);
    }
  }

  if (!isOpen) return null;
  return (
    <div className="modal-overlay feedback-overlay" onClick={() => !sending && close()}>
      <div
        className="modal-box feedback-box"
        role="dialog"
        aria-modal="true"
        aria-label={t("feedback.dialog.title")}
        onClick={(e) => e.stopPropagation()}
      >
        <div className="modal-header">
          <h3>{t("feedback.dialog.title")}</h3>
          <button
            type="button"
            className="modal-close feedback-modal-close"
            aria-label={t("common.close")}
            disabled={sending}
            onClick={close}
          >
            x
          </button>
        </div>
        <div className="modal-body feedback-body">
          <label className="modal-label">
            <span className="modal-label-text">
              {t("feedback.dialog.descriptionLabel")} <span className="required">*</span>
            </span>
            <textarea
              className="textarea feedback-description"
              rows={4}
              maxLength={FEEDBACK_DESCRIPTION_MAX}
              placeholder={t("feedback.dialog.descriptionPlaceholder")}
              value={description}
              onChange={(e) => setDescription(e.target.value)}
            />
          </label>
          <div className="modal-hint">
            {description.length}/{FEEDBACK_DESCRIPTION_MAX}
          </div>
          <div className="modal-label-text">{t("feedback.dialog.metaLabel")}</div>
          <div className="feedback-meta">
            <span className="badge feedback-version">{appVersion || "…"}</span>
            <span className="badge feedback-os">{os || "…"}</span>
          </div>
          <label className="modal-label">
            <span className="modal-label-text">{t("feedback.dialog.logTailLabel")}</span>
            <span className="muted small">{t("feedback.dialog.logTailHint")}</span>
            <textarea
              className="textarea feedback-log"
              rows={6}
              maxLength={FEEDBACK_LOG_TAIL_MAX}
              value={logTail}
              onChange={(e) => setLogTail(e.target.value)}
            />
          </label>
          <div className="modal-hint">
            {logTail.length}/{FEEDBACK_LOG_TAIL_MAX}
          </div>
          <div className="modal-label-text">{t("feedback.dialog.imageLabel")}</div>
          <div className="feedback-image-row">
            <button type="button" className="btn btn-secondary btn-sm feedback-attach" onClick={() => void attach()}>
              {t("feedback.dialog.attachImage")}
            </button>
            {shotPath !== null && (
              <button
                type="button"
                className="btn btn-secondary btn-sm feedback-remove-image"
                onClick={() => {
                  setShotPath(null);
                  setShotData(null);
                }}
              >
                {t("feedback.dialog.removeImage")}
              </button>
            )}
          </div>
          {shotData !== null && <img className="feedback-thumb" src={`data:image/png;base64,${shotData}`} alt="" />}
          {error !== null && <div className="error feedback-error">{error}</div>}
        </div>
        <div className="modal-footer">
          <button type="button" className="btn btn-secondary" disabled={sending} onClick={close}>
            {t("common.cancel")}
          </button>
          <button
            type="button"
            className="btn btn-primary feedback-send"
            disabled={sending || !description.trim()}
            onClick={() => void send()}
          >
            {sending ? t("feedback.dialog.sending") : t("feedback.dialog.send")}
          </button>
        </div>
      </div>
    </div>
  );
}
