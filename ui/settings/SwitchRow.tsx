/** A labelled switch: icon and state text on the left, the toggle on the right. */
export function SwitchRow({
  on,
  icon,
  text,
  onToggle,
  name,
}: {
  on: boolean;
  icon: string;
  text: string;
  onToggle: () => void;
  name: string;
}) {
  return (
    <div className="headless-global-row" data-switch={name}>
      <span className="headless-global-state">
        <span className="material-symbols-outlined">{icon}</span>
        <span className="headless-global-text">{text}</span>
      </span>
      <button
        type="button"
        className={`toggle-switch ${on ? "on" : "off"}`}
        role="switch"
        aria-checked={on}
        aria-label={name}
        onClick={onToggle}
      >
        <span className="toggle-knob" />
      </button>
    </div>
  );
}
