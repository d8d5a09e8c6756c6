// Small shared pieces of the Workflows screen: icons, the dialog frame, engine logos and the copy box.
import type { ReactNode } from "react";
import { CopyButton } from "../shell/CopyButton";
import { useEscapeKey } from "../shell/useEscapeKey";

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

/** The catalogue's dialog frame: a click on the overlay or Escape closes, a click inside does not. */
export function FlowModal({ title, onClose, children, footer, closeLabel = "Close" }: FlowModalProps) {
  useEscapeKey(true, onClose);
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

/** A profile's engine logo (the profiles screen's pictures). */
export { EngineLogo } from "../profiles/EngineLogo";

/** Pre-formatted text with a copy button that reads "Đã copy" for 1.5 s. */
export function CopyBox({ text }: { text: string }) {
  return (
    <div className="fp-copy-box">
      <pre className="fp-copy-text">{text}</pre>
      <CopyButton text={text} className="fp-copy-btn" copiedLabel="Đã copy" copiedMs={1500} />
    </div>
  );
}
