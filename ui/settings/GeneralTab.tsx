import { useEffect, useRef, useState } from "react";
import { settingsCommands } from "../shell/commands";
import { useT } from "../shell/i18n/locale";
import type { ProfileSettings } from "../shell/records";
import { PathText } from "./PathText";
import { SettingsGroup } from "./SettingsGroup";
import { useSettingsLinks } from "./settingsLinks";
import { SwitchRow } from "./SwitchRow";
import { VersionGroupSlot } from "./versionSlot";

export interface GeneralTabProps {
  profileSettings: ProfileSettings | null;
  profilesBaseDir: string;
  autoStartEnabled: boolean;
  chooseOutputDir: () => void;
  resetOutputDir: () => void;
  openImageFolder: (path?: string | null) => void;
  handleSetProfilesBaseDir: () => void;
  handleSetAutoStart: (enabled: boolean) => void;
}

/** A switch whose value the back end holds: asked once at mount, shown changed only after a set succeeds. */
function useBackEndSwitch(get: () => Promise<boolean>, set: (v: boolean) => Promise<unknown>, whenUnknown: boolean) {
  const [value, setValue] = useState(whenUnknown);
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    get().then(
      (v) => mounted.current && setValue(v === true),
      () => mounted.current && setValue(whenUnknown),
    );
    return () => {
      mounted.current = false;
    };
    // asked once at mount: the callers pass new inline functions at every render
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  const toggle = () => {
    const next = !value;
    set(next).then(
      () => mounted.current && setValue(next),
      () => undefined,
    );
  };
  return [value, toggle] as const;
}

export function GeneralTab(p: GeneralTabProps) {
  const t = useT();
  const [crashReports, toggleCrashReports] = useBackEndSwitch(
    settingsCommands.getSentryEnabled,
    settingsCommands.setSentryEnabled,
    false,
  );
  const [telemetry, toggleTelemetry] = useBackEndSwitch(
    settingsCommands.getTelemetryEnabled,
    settingsCommands.setTelemetryEnabled,
    true,
  );
  const openFeedback = useSettingsLinks((s) => s.openFeedback);
  const replayOnboarding = useSettingsLinks((s) => s.replayOnboarding);
  const onOff = (on: boolean) => t(on ? "common.on" : "common.off");
  const VersionGroup = VersionGroupSlot;

  return (
    <div className="settings-tab-body">
      {VersionGroup ? <VersionGroup /> : null}
      <SettingsGroup name="autostart" label={t("settings.autoStart.label")} hint={t("settings.autoStart.hint")}>
        <SwitchRow
          name="autostart"
          on={p.autoStartEnabled}
          icon={p.autoStartEnabled ? "power" : "power_off"}
          text={onOff(p.autoStartEnabled)}
          onToggle={() => p.handleSetAutoStart(!p.autoStartEnabled)}
        />
      </SettingsGroup>
      <SettingsGroup name="crash" label={t("settings.crashReport.label")} hint={t("settings.crashReport.hint")}>
        <SwitchRow
          name="crash"
          on={crashReports}
          icon="bug_report"
          text={onOff(crashReports)}
          onToggle={toggleCrashReports}
        />
      </SettingsGroup>
      <SettingsGroup
        name="telemetry"
        label={t("settings.usageTelemetry.label")}
        hint={t("settings.usageTelemetry.hint")}
      >
        <SwitchRow name="telemetry" on={telemetry} icon="insights" text={onOff(telemetry)} onToggle={toggleTelemetry} />
      </SettingsGroup>
      <SettingsGroup name="feedback" label={t("settings.feedback.label")} hint={t("settings.feedback.hint")}>
        <div className="settings-actions">
          <button type="button" className="btn btn-secondary" disabled={!openFeedback} onClick={() => openFeedback?.()}>
            {t("settings.feedback.button")}
          </button>
        </div>
      </SettingsGroup>
      <SettingsGroup name="output" label={t("settings.output.label")}>
        <PathText path={p.profileSettings?.effectiveOutputDir ?? ""} />
        <div className="settings-actions">
          <button
            type="button"
            className="btn btn-secondary"
            data-action="choose-output"
            onClick={() => p.chooseOutputDir()}
          >
            {t("common.chooseFolder")}
          </button>
          <button
            type="button"
            className="btn btn-secondary"
            data-action="reset-output"
            onClick={() => p.resetOutputDir()}
          >
            {t("common.reset")}
          </button>
          <button
            type="button"
            className="btn btn-secondary"
            data-action="open-output"
            onClick={() => p.openImageFolder()}
          >
            {t("common.openFolder")}
          </button>
        </div>
      </SettingsGroup>
      <SettingsGroup name="profiles-dir" label={t("settings.profilesDir.label")} hint={t("settings.profilesDir.hint")}>
        <PathText path={p.profilesBaseDir} />
        <div className="settings-actions">
          <button
            type="button"
            className="btn btn-secondary"
            data-action="choose-profiles-dir"
            onClick={() => p.handleSetProfilesBaseDir()}
          >
            {t("common.chooseFolder")}
          </button>
        </div>
      </SettingsGroup>
      <SettingsGroup
        name="onboarding"
        label={t("settings.onboarding.replay")}
        hint={t("settings.onboarding.replayHint")}
      >
        <div className="settings-actions">
          <button
            type="button"
            className="btn btn-secondary"
            disabled={!replayOnboarding}
            onClick={() => replayOnboarding?.()}
          >
            {t("settings.onboarding.replay")}
          </button>
        </div>
      </SettingsGroup>
    </div>
  );
}
