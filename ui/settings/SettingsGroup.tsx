import type { ReactNode } from "react";

/** One block of a settings tab: its label, an optional hint, then its controls. */
export function SettingsGroup({
  label,
  hint,
  children,
  name,
}: {
  label: string;
  hint?: string;
  children?: ReactNode;
  name?: string;
}) {
  return (
    <div className="settings-group" data-group={name}>
      <div className="settings-group-label">{label}</div>
      {hint ? <p className="settings-hint">{hint}</p> : null}
      {children}
    </div>
  );
}
