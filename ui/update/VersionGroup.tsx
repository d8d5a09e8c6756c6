// The Settings screen's version group: the running version, the manual update check and the installer link.
import { useEffect, useState } from "react";
import { invoke } from "../shell/bridge";
import { apiCommands } from "../shell/commands";
import { useT } from "../shell/i18n/locale";
import { SettingsGroup } from "../settings/SettingsGroup";
import {
  checkForAppUpdateFromSettings,
  INSTALLED_BY_SYSTEM,
  lastCheckFailure,
  UPDATES_NOT_SET_UP,
  type UpdateCheckAnswer,
} from "./updateLogic";

/** The release download page (a build setting): the latest release's installers. */
export const RELEASE_DOWNLOAD_URL = "https://zodedaz.com/download/latest";

type CheckResult = "idle" | "checking" | "not-set-up" | "system-package" | UpdateCheckAnswer;

function failureResult(failure: string | null): CheckResult {
  if (failure?.includes(INSTALLED_BY_SYSTEM)) return "system-package";
  if (failure?.includes(UPDATES_NOT_SET_UP)) return "not-set-up";
  return "error";
}

export function VersionGroup() {
  const t = useT();
  const [version, setVersion] = useState("");
  const [result, setResult] = useState<CheckResult>("idle");
  useEffect(() => {
    let live = true;
    invoke<string>("plugin:app|version").then(
      (v) => live && setVersion(typeof v === "string" ? v : ""),
      () => live && setVersion(""),
    );
    return () => {
      live = false;
    };
  }, []);
  const check = async () => {
    setResult("checking");
    const answer = await checkForAppUpdateFromSettings();
    setResult(answer === "error" ? failureResult(lastCheckFailure()) : answer);
  };
  return (
    <SettingsGroup name="version" label={t("settings.version.label")}>
      <code className="update-version-text">{version || "—"}</code>
      <div className="update-version-row">
        <button
          type="button"
          className="btn btn-primary update-check"
          disabled={result === "checking"}
          onClick={() => void check()}
        >
          {result === "checking" ? t("settings.version.checking") : t("settings.version.checkButton")}
        </button>
        {result === "up-to-date" ? (
          <span className="update-version-result">{t("settings.version.upToDate")}</span>
        ) : null}
        {result === "error" ? <span className="update-version-result">{t("settings.version.checkFailed")}</span> : null}
        {result === "not-set-up" ? (
          <span className="update-version-result">{t("settings.version.notSetUp")}</span>
        ) : null}
        {result === "system-package" ? (
          <span className="update-version-result">{t("settings.version.systemPackage")}</span>
        ) : null}
      </div>
      <p className="settings-hint">{t("settings.version.manualHint")}</p>
      <button
        type="button"
        className="btn btn-secondary update-manual"
        onClick={() => void apiCommands.openUrl(RELEASE_DOWNLOAD_URL).catch(() => undefined)}
      >
        {t("settings.version.manualButton")}
      </button>
    </SettingsGroup>
  );
}
