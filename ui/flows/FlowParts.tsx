// Small shared pieces of the Workflows screen: icons, the dialog frame, engine logos and the copy box.
import type { ReactNode } from "react";
import { CopyButton } from "../shell/CopyButton";

export const Icon = ({ name, className = "" }: { name: string; className?: string }) => (
  <span className={`material-symbols-outlined${className ? ` ${className}` : ""}`} aria-hidden="true">
    {name}
  </span>
);

export interface FlowModalProps {
  title: string;
  onClose: () => void;
  children: ReactNode;
  footer: ReactNode;
  closeLabel?: string;
}

/** The catalogue's dialog frame: a click on the overlay closes, a click inside does not. */
export function FlowModal({ title, onClose, children, footer, closeLabel = "Close" }: FlowModalProps) {
  return (
    <div className="fp-modal-overlay" onClick={onClose}>
      <div className="fp-modal" role="dialog" aria-label={title} onClick={(e) => e.stopPropagation()}>
        <div className="fp-modal-header">
          <span className="fp-modal-title">{title}</span>
          <button type="button" className="fp-modal-close" aria-label={closeLabel} title={closeLabel} onClick={onClose}>
            <Icon name="close" />
          </button>
        </div>
        <div className="fp-modal-body">{children}</div>
        <div className="fp-modal-footer">{footer}</div>
      </div>
    </div>
  );
}

const ENGINE_MARKS: Readonly<Record<string, { letter: string; hue: number }>> = {
  "camoufox-local": { letter: "C", hue: 24 },
  "camoufox-remote": { letter: "C", hue: 200 },
  "chrome-cdp": { letter: "G", hue: 140 },
  adspower: { letter: "A", hue: 215 },
  gologin: { letter: "G", hue: 260 },
  multilogin: { letter: "M", hue: 330 },
  zivuzove: { letter: "Z", hue: 170 },
  powerads: { letter: "Z", hue: 170 },
};

/** A square mark of the profile's engine: its initial on the engine's colour. */
export function EngineLogo({ browserType, size }: { browserType?: string; size: number }) {
  const mark = ENGINE_MARKS[browserType ?? ""] ?? {
    letter: (browserType ?? "?").charAt(0).toUpperCase() || "?",
    hue: 220,
  };
  return (
    <span
      className="fp-engine-logo"
      data-engine={browserType ?? ""}
      style={{ width: size, height: size, fontSize: Math.round(size * 0.55), background: `hsl(${mark.hue}, 60%, 45%)` }}
      aria-hidden="true"
    >
      {mark.letter}
    </span>
  );
}

/** Pre-formatted text with a copy button that reads "Đã copy" for 1.5 s. */
export function CopyBox({ text }: { text: string }) {
  return (
    <div className="fp-copy-box">
      <pre className="fp-copy-text">{text}</pre>
      <CopyButton text={text} className="fp-copy-btn" copiedLabel="Đã copy" copiedMs={1500} />
    </div>
  );
}

