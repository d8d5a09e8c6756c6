import { TOAST_ICONS, useToastStore, type Toast } from "./toast";

function copyError(t: Toast) {
  void navigator.clipboard?.writeText(`${t.title}\n${t.detail ?? ""}`).catch(() => undefined);
}

/** The stack of notices, oldest at the top; mounted once by the shell. */
export function ToastStack() {
  const toasts = useToastStore((s) => s.toasts);
  const dismiss = useToastStore((s) => s.dismiss);
  if (toasts.length === 0) return null;
  return (
    <div className="toast-stack" role="status" aria-live="polite">
      {toasts.map((t) => (
        <div key={t.id} className={`toast is-${t.kind}`}>
          <span className="material-symbols-outlined toast-icon">{TOAST_ICONS[t.kind]}</span>
          <div className="toast-body">
            <div className="toast-title">{t.title}</div>
            {t.detail ? <div className="toast-detail">{t.detail}</div> : null}
          </div>
          {t.kind === "error" && t.detail ? (
            <button type="button" className="btn btn-ghost btn-icon btn-sm" title="Chép nội dung lỗi" onClick={() => copyError(t)}>
              <span className="material-symbols-outlined">content_copy</span>
            </button>
          ) : null}
          <button type="button" className="btn btn-ghost btn-icon btn-sm" title="Đóng" onClick={() => dismiss(t.id)}>
            <span className="material-symbols-outlined">close</span>
          </button>
        </div>
      ))}
    </div>
  );
}
