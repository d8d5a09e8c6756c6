// The output files of a run: open the file, open its folder, copy its path.
import { useEffect, useRef, useState } from "react";
import { errorText } from "../shell/bridge";
import { commands, runsCommands } from "../shell/commands";
import { useT } from "../shell/i18n/locale";
import { fileNameOf } from "./replay";

export const COPIED_MARK_MS = 1500;

export function OutputPathsList({ paths }: { paths: readonly string[] }) {
  const t = useT();
  const [openError, setOpenError] = useState<string | null>(null);
  const [copied, setCopied] = useState<number | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(
    () => () => {
      if (timer.current) clearTimeout(timer.current);
    },
    [],
  );

  const act = async (call: () => Promise<unknown>) => {
    setOpenError(null);
    try {
      await call();
    } catch (e) {
      setOpenError(t("exec.path.openFailed", { error: errorText(e) }));
    }
  };
  const copy = async (index: number, path: string) => {
    try {
      await navigator.clipboard.writeText(path);
    } catch {
      return;
    }
    // One timer for the mark: a newer copy moves it, and the earlier timer is gone.
    if (timer.current) clearTimeout(timer.current);
    setCopied(index);
    timer.current = setTimeout(() => {
      timer.current = null;
      setCopied(null);
    }, COPIED_MARK_MS);
  };

  return (
    <>
      <ul className="exec-paths">
        {paths.map((path, i) => (
          <li className="exec-path-row" key={`${i}:${path}`}>
            <button
              type="button"
              className="exec-path-name"
              title={`${path}\n${t("exec.path.openFile")}`}
              onClick={() => void act(() => runsCommands.openOutputFile(path))}
            >
              {fileNameOf(path)}
            </button>
            <button
              type="button"
              className="exec-path-btn"
              title={t("exec.path.openFolder")}
              aria-label={t("exec.path.openFolder")}
              onClick={() => void act(() => commands.openFolderPath(path))}
            >
              <span className="material-symbols-outlined">folder_open</span>
            </button>
            <button
              type="button"
              className="exec-path-btn exec-path-copy"
              title={copied === i ? t("common.copied") : t("exec.path.copy")}
              aria-label={copied === i ? t("common.copied") : t("exec.path.copy")}
              onClick={() => void copy(i, path)}
            >
              <span className="material-symbols-outlined">{copied === i ? "check" : "content_copy"}</span>
            </button>
          </li>
        ))}
      </ul>
      {openError ? <div className="exec-error">{openError}</div> : null}
    </>
  );
}
