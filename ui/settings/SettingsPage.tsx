import { useState } from "react";
import { useT } from "../shell/i18n/locale";
import { AppearanceTab } from "./AppearanceTab";
import { BrowserSettingsTab } from "./BrowserSettingsTab";
import { GeneralTab, type GeneralTabProps } from "./GeneralTab";
import { LicensesTab } from "./LicensesTab";
import { ResourcesTab } from "./ResourcesTab";
import { SETTINGS_TABS, type SettingsTabId } from "./settingsTabs";
import { WorkerStatusTab } from "./WorkerStatusTab";
import "./settingsGroups.css";
import "./settings.css";

export interface SettingsPageProps extends GeneralTabProps {
  globalHeadless: boolean;
  handleSetGlobalHeadless: (headless: boolean) => void;
}

/** The settings screen: a column of tabs and the active one; only that tab is mounted. */
export function SettingsPage(props: SettingsPageProps) {
  const t = useT();
  const [tab, setTab] = useState<SettingsTabId>("general");
  let body;
  switch (tab) {
    case "general":
      body = <GeneralTab {...props} />;
      break;
    case "appearance":
      body = <AppearanceTab />;
      break;
    case "browser":
      body = (
        <BrowserSettingsTab
          globalHeadless={props.globalHeadless}
          handleSetGlobalHeadless={props.handleSetGlobalHeadless}
        />
      );
      break;
    case "resources":
      body = <ResourcesTab />;
      break;
    case "status":
      body = <WorkerStatusTab />;
      break;
    case "licenses":
      body = <LicensesTab />;
      break;
  }
  return (
    <div className="settings-page">
      <div className="settings-vtabs">
        <nav className="settings-vtabs-nav">
          {SETTINGS_TABS.map((x) => (
            <button
              key={x.id}
              type="button"
              className={`settings-vtab-btn${x.id === tab ? " active" : ""}`}
              data-tab={x.id}
              aria-current={x.id === tab ? "page" : undefined}
              onClick={() => setTab(x.id)}
            >
              <span className="material-symbols-outlined">{x.icon}</span>
              <span className="settings-vtab-label">{t(x.labelKey)}</span>
            </button>
          ))}
        </nav>
        <div className="settings-vtabs-content" data-active-tab={tab}>
          {body}
        </div>
      </div>
    </div>
  );
}
