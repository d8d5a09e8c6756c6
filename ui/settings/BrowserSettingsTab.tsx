import { useT } from "../shell/i18n/locale";
import { SettingsGroup } from "./SettingsGroup";
import { SwitchRow } from "./SwitchRow";

/** The global headless switch; each profile may override it on the Profiles screen. */
export function BrowserSettingsTab({
  globalHeadless,
  handleSetGlobalHeadless,
}: {
  globalHeadless: boolean;
  handleSetGlobalHeadless: (headless: boolean) => void;
}) {
  const t = useT();
  return (
    <div className="settings-tab-body">
      <SettingsGroup name="headless" label={t("settings.headless.label")} hint={t("settings.headless.hint")}>
        <SwitchRow
          name="headless"
          on={globalHeadless}
          icon={globalHeadless ? "visibility_off" : "visibility"}
          text={t(globalHeadless ? "settings.headless.on" : "settings.headless.off")}
          onToggle={() => handleSetGlobalHeadless(!globalHeadless)}
        />
        <div className="resources-note">{t("settings.headless.perProfile")}</div>
      </SettingsGroup>
    </div>
  );
}
