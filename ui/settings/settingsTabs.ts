// The Settings screen's tabs, in their order.
export type SettingsTabId = "general" | "appearance" | "browser" | "resources" | "status" | "licenses";

export const SETTINGS_TABS: ReadonlyArray<{ id: SettingsTabId; labelKey: string; icon: string }> = [
  { id: "general", labelKey: "settings.tab.general", icon: "tune" },
  { id: "appearance", labelKey: "settings.tab.appearance", icon: "palette" },
  { id: "browser", labelKey: "settings.tab.browser", icon: "language" },
  { id: "resources", labelKey: "settings.tab.resources", icon: "monitoring" },
  { id: "status", labelKey: "settings.tab.status", icon: "monitor_heart" },
  { id: "licenses", labelKey: "settings.tab.licenses", icon: "gavel" },
];
