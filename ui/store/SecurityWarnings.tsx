// Security findings of a store flow: the full box after an install and the compact list of the dialogs.
import { useT } from "../shell/i18n/locale";
import type { FlowWarning } from "../shell/records";

export function SecurityBox({ warnings }: { warnings: FlowWarning[] }) {
  const t = useT();
  return (
    <div className="store-security-warnings" role="alert">
      <div className="store-security-head">
        <span className="material-symbols-outlined">shield</span>
        <strong>{t("store.security.title")}</strong>
      </div>
      <p>{t("store.security.body")}</p>
      <ul>
        {warnings.map((w, i) => (
          <li key={`${w.code}-${i}`}>
            <strong>{w.message}</strong>
            {w.hint ? <div className="store-security-hint">{w.hint}</div> : null}
            {w.node_id ? (
              <div className="store-security-node">{t("store.security.node", { node: w.node_id })}</div>
            ) : null}
          </li>
        ))}
      </ul>
    </div>
  );
}

/** The dialogs' short list; a preview that could not run shows its failure instead of findings. */
export function CompactWarnings({ warnings, failed }: { warnings: FlowWarning[]; failed?: string | null }) {
  const t = useT();
  if (warnings.length === 0 && !failed) return null;
  return (
    <div className="store-security-warnings store-security-warnings-compact" role="alert">
      {failed ? <p className="store-security-failed">{t("store.security.checkFailed", { error: failed })}</p> : null}
      {warnings.length > 0 && (
        <ul>
          {warnings.map((w, i) => (
            <li key={`${w.code}-${i}`}>{w.message}</li>
          ))}
        </ul>
      )}
    </div>
  );
}
