import { useState } from "react";
import { useT } from "../shell/i18n/locale";

/** A folder path: one cut line until clicked, then the whole path wrapped. */
export function PathText({ path }: { path: string }) {
  const t = useT();
  const [expanded, setExpanded] = useState(false);
  if (!path) return <span className="path-text-empty">—</span>;
  return (
    <button
      type="button"
      className={`path-text${expanded ? " expanded" : ""}`}
      title={t(expanded ? "settings.path.collapse" : "settings.path.expand")}
      onClick={() => setExpanded((x) => !x)}
    >
      <span className="path-text-value">{path}</span>
    </button>
  );
}
