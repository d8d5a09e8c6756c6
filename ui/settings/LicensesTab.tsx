import { useEffect, useRef, useState } from "react";
import { useT } from "../shell/i18n/locale";
import { useEscapeKey } from "../shell/useEscapeKey";
import { splitLicenseText } from "./licenseSplit";
import { SettingsGroup } from "./SettingsGroup";

export const LICENSE_NOTICE_PATH = "/THIRD-PARTY-LICENSES.txt";

type LoadState = { kind: "idle" } | { kind: "loading" } | { kind: "ready"; text: string } | { kind: "error" };

/** The licence notice in a modal: loaded once per visit of the tab, part two on demand. */
export function LicensesTab() {
  const t = useT();
  const [open, setOpen] = useState(false);
  const [load, setLoad] = useState<LoadState>({ kind: "idle" });
  const [showFull, setShowFull] = useState(false);
  const mounted = useRef(true);
  useEscapeKey(open, () => setOpen(false));

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  useEffect(() => {
    if (!open || load.kind !== "idle") return;
    setLoad({ kind: "loading" });
    fetch(LICENSE_NOTICE_PATH)
      .then(async (r) => {
        if (!r.ok) throw new Error(`HTTP ${r.status}`);
        const text = await r.text();
        if (mounted.current) setLoad({ kind: "ready", text });
      })
      .catch(() => {
        if (mounted.current) setLoad({ kind: "error" });
      });
  }, [open, load.kind]);

  const parts = load.kind === "ready" ? splitLicenseText(load.text) : null;
  return (
    <div className="settings-tab-body">
      <SettingsGroup name="licenses" label={t("settings.licenses.label")} hint={t("settings.licenses.hint")}>
        <div className="settings-actions">
          <button type="button" className="btn btn-secondary" onClick={() => setOpen(true)}>
            {t("settings.licenses.open")}
          </button>
        </div>
      </SettingsGroup>
      {open ? (
        <div className="modal-overlay" onClick={() => setOpen(false)}>
          <div className="modal-box workflow-modal-box licenses-modal" onClick={(e) => e.stopPropagation()}>
            <div className="modal-header">
              <h3>{t("settings.licenses.label")}</h3>
              <button
                type="button"
                className="modal-close"
                aria-label={t("common.close")}
                onClick={() => setOpen(false)}
              >
                x
              </button>
            </div>
            <div className="modal-body workflow-modal-body">
              {load.kind === "loading" || load.kind === "idle" ? (
                <p className="settings-hint">{t("settings.licenses.loading")}</p>
              ) : null}
              {load.kind === "error" ? (
                <p className="settings-hint licenses-error">{t("settings.licenses.error")}</p>
              ) : null}
              {parts ? (
                <>
                  <pre className="licenses-pre licenses-part-one">{parts.partOne}</pre>
                  {parts.partTwo ? (
                    <>
                      <div>
                        <button
                          type="button"
                          className="btn btn-secondary licenses-toggle"
                          onClick={() => setShowFull((x) => !x)}
                        >
                          {t(showFull ? "settings.licenses.hideFull" : "settings.licenses.showFull")}
                        </button>
                      </div>
                      {showFull ? <pre className="licenses-pre licenses-part-two">{parts.partTwo}</pre> : null}
                    </>
                  ) : null}
                </>
              ) : null}
            </div>
          </div>
        </div>
      ) : null}
    </div>
  );
}
