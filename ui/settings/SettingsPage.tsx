import { AppearanceTab } from "./AppearanceTab";
import "./settings.css";

/** The settings screen; for now it holds the appearance choices. */
export function SettingsPage() {
  return (
    <div className="settings-page">
      <AppearanceTab />
    </div>
  );
}
