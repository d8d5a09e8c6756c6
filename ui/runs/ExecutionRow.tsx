// One run of the history list: status, name, source, time, duration, id and the delete button.
import type { KeyboardEvent } from "react";
import { useT } from "../shell/i18n/locale";
import type { ExecutionSummary } from "./historyApi";
import { formatRunDuration, formatRunTime, isLiveStatus, runName, runSourceLabel, runStatusLabel } from "./runFormat";
import { useElapsedSeconds } from "./useElapsedSeconds";
import "./executionRow.css";

const cls = (prefix: string, value: string) => `${prefix}-${value.replace(/[^A-Za-z0-9_-]/g, "_")}`;

export function RunSourcePill({ source }: { source: string }) {
  return <span className={`exec-source ${cls("exec-source", source)}`}>{runSourceLabel(source)}</span>;
}

/** A live run's time so far, else its recorded duration, else "—". */
export function RunDuration({ run, live }: { run: ExecutionSummary; live: boolean }) {
  const elapsed = useElapsedSeconds(run.started_at, live);
  if (live) return <>{formatRunDuration(elapsed)}</>;
  return <>{typeof run.duration_ms === "number" ? formatRunDuration(run.duration_ms / 1000) : "—"}</>;
}

export function ExecutionRow({
  run,
  onOpen,
  onDelete,
}: {
  run: ExecutionSummary;
  onOpen: (runId: string) => void;
  onDelete?: (run: ExecutionSummary) => void;
}) {
  const t = useT();
  const live = isLiveStatus(run.status);
  const name = runName(run);
  const onKey = (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.target !== e.currentTarget) return;
    if (e.key === "Enter" || e.key === " ") {
      e.preventDefault();
      onOpen(run.run_id);
    }
  };
  return (
    <div
      className="exec-row"
      role="button"
      tabIndex={0}
      data-run-id={run.run_id}
      title={run.error ?? undefined}
      onClick={() => onOpen(run.run_id)}
      onKeyDown={onKey}
    >
      <span className={`exec-status ${cls("exec-status", run.status)}`}>
        {live ? <span className="exec-pulse" aria-hidden="true" /> : null}
        {runStatusLabel(run.status, t)}
      </span>
      <span className="exec-name" title={name ?? undefined}>
        {name ?? t("exec.row.adhoc")}
      </span>
      <span>
        <RunSourcePill source={run.source} />
      </span>
      <span className="exec-time">{formatRunTime(run.created_at, t)}</span>
      <span className="exec-duration">
        <RunDuration run={run} live={live} />
      </span>
      <span className="exec-id" title={run.run_id}>
        {run.run_id}
      </span>
      {onDelete ? (
        <button
          type="button"
          className="exec-del"
          title={t("exec.row.deleteTitle")}
          aria-label={t("exec.row.deleteTitle")}
          onClick={(e) => {
            e.stopPropagation();
            onDelete(run);
          }}
          onKeyDown={(e) => e.stopPropagation()}
        >
          <span className="material-symbols-outlined">delete</span>
        </button>
      ) : (
        <span />
      )}
    </div>
  );
}
