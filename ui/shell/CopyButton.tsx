// The window's one copy button: puts a text on the clipboard and shows its copied label for a while.
import { useEffect, useRef, useState } from "react";

export interface CopyButtonProps {
  text: string;
  className: string;
  /** Added to the class while the copied label shows. */
  copiedClassName?: string;
  label?: string;
  copiedLabel: string;
  copiedMs: number;
  /** Icon names before the label, idle and copied. */
  icons?: readonly [string, string];
}

export function CopyButton({
  text,
  className,
  copiedClassName,
  label = "Copy",
  copiedLabel,
  copiedMs,
  icons,
}: CopyButtonProps) {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  const copy = async () => {
    try {
      await navigator.clipboard.writeText(text);
    } catch {
      return;
    }
    setCopied(true);
    clearTimeout(timer.current);
    timer.current = setTimeout(() => setCopied(false), copiedMs);
  };
  const cls = copied && copiedClassName ? `${className} ${copiedClassName}` : className;
  return (
    <button type="button" className={cls} onClick={() => void copy()}>
      {icons && <span className="material-symbols-outlined">{copied ? icons[1] : icons[0]}</span>}
      {copied ? copiedLabel : label}
    </button>
  );
}
