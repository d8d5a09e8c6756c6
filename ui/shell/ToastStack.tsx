import { useT } from "./i18n/locale";
import { TOAST_ICONS, useToastStore, type Toast } from "./toast";

function copyError(t: Toast) {
  void navigator.clipboard?.writeText(`${t.title}\n${t.detail ?? ""}`).catch(() => undefined);
}

/** The stack of notices, oldest at the top; mounted once by the shell. */
export function ToastStack() {
  const toasts = useToastStore((s) => s.toasts);
  const dismiss = useToastStore((s) => s.dismiss);
  const t = useT();
  if (toasts.length === 0) return null;
  return (
    <div className="toast-stack" role="status" aria-live="polite">
      {toasts.map((n) => (
        <div key={n.id} className={`toast is-${n.kind}`}>
          <span className="material-symbols-outlined toast-icon">{TOAST_ICONS[n.kind]}</span>
          <div className="toast-body">
            <div className="toast-title">{n.title}</div>
            {n.detail ? <div className="toast-detail">{n.detail}</div> : null}
          </div>
          {n.kind === "error" && n.detail ? (
            <button
              type="button"
              className="btn btn-ghost btn-icon btn-sm toast-copy"
              title={t("toast.copyError")}
              onClick={() => copyError(n)}
            >
              <span className="material-symbols-outlined">content_copy</span>
            </button>
          ) : null}
          <button
            type="button"
            className="btn btn-ghost btn-icon btn-sm toast-close"
            title={t("common.close")}
            onClick={() => dismiss(n.id)}
          >
            <span className="material-symbols-outlined">close</span>
          </button>
        </div>
      ))}
    </div>
  );
}
