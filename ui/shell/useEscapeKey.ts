// Escape closes what is open: a dialog or a menu listens on the window while it is shown.
import { useEffect, useRef } from "react";

/** While `active`, Escape pressed anywhere in the window calls `onEscape` (its latest value). */
export function useEscapeKey(active: boolean, onEscape: () => void): void {
  const latest = useRef(onEscape);
  latest.current = onEscape;
  useEffect(() => {
    if (!active) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape" && !e.defaultPrevented) latest.current();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [active]);
}
