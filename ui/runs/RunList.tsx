// The Runs list: filters, pages of 50 with "Load more", live rows from the stream, delete with its dialog.
import { useCallback, useEffect, useRef, useState } from "react";
import { errorText } from "../shell/bridge";
import { useExecutionStream } from "../shell/executionStream";
import { useT } from "../shell/i18n/locale";
import { DeleteRunConfirm } from "./DeleteRunConfirm";
import { ExecutionRow } from "./ExecutionRow";
import { deleteExecution, listExecutions, RUN_PAGE_SIZE, type ExecutionSummary } from "./historyApi";
import { applyStreamRecords } from "./livePatch";
import type { ExecutionStreamEvent } from "../shell/workerRoutes";
import { RUN_SOURCE_LABELS, RUN_STATUS_KEYS } from "./runFormat";

const STATUS_OPTIONS = ["running", "done", "error", "cancelled", "interrupted"] as const;
const SOURCE_OPTIONS = ["canvas", "agent", "api", "rest"] as const;

type Cursor = number | string | null;

const failureText = (e: unknown): string => errorText(e).trim();

export function RunList({ flowId, onOpenRun }: { flowId: string | null; onOpenRun: (runId: string) => void }) {
  const t = useT();
  const [rows, setRows] = useState<ExecutionSummary[]>([]);
  const [status, setStatus] = useState("");
  const [source, setSource] = useState("");
  const [cursor, setCursor] = useState<Cursor>(null);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [pendingDelete, setPendingDelete] = useState<ExecutionSummary | null>(null);
  const [deleting, setDeleting] = useState(false);
  // Only the latest load's answer is applied: a filter change makes older pages stale.
  const generation = useRef(0);
  const mounted = useRef(true);
  const filters = { flowId, status, source };
  const filtersRef = useRef(filters);
  filtersRef.current = filters;
  // A change of language keeps the loaded pages; a later failure reads the language shown then.
  const tRef = useRef(t);
  tRef.current = t;

  const load = useCallback(
    async (before: Cursor) => {
      const mine = ++generation.current;
      setLoading(true);
      try {
        const page = await listExecutions({
          flowId,
          status: status || null,
          source: source || null,
          limit: RUN_PAGE_SIZE,
          before,
        });
        if (mine !== generation.current || !mounted.current) return;
        const got = Array.isArray(page?.executions) ? page.executions : [];
        setRows((old) => (before === null ? got : [...old, ...got]));
        setCursor(page?.next_before ?? null);
        setError(null);
      } catch (e) {
        if (mine !== generation.current || !mounted.current) return;
        setError(failureText(e) || tRef.current("exec.error.load"));
      }
      setLoading(false);
    },
    [flowId, status, source],
  );

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  useEffect(() => {
    void load(null);
  }, [load]);

  // Records that arrive together (one read of the stream) are applied in one pass.
  const pending = useRef<ExecutionStreamEvent[]>([]);
  const streamState = useExecutionStream((record) => {
    pending.current.push(record);
    if (pending.current.length > 1) return;
    queueMicrotask(() => {
      const batch = pending.current;
      pending.current = [];
      if (mounted.current) setRows((old) => applyStreamRecords(old, batch, filtersRef.current));
    });
  });

  const confirmDelete = async () => {
    const run = pendingDelete;
    if (!run) return;
    setDeleting(true);
    try {
      await deleteExecution(run.run_id);
      if (!mounted.current) return;
      setRows((old) => old.filter((r) => r.run_id !== run.run_id));
      setError(null);
    } catch (e) {
      if (!mounted.current) return;
      setError(failureText(e) || t("exec.error.delete"));
    }
    setPendingDelete(null);
    setDeleting(false);
  };

  const connKey =
    streamState === "open"
      ? "exec.conn.open"
      : streamState === "connecting"
        ? "exec.conn.connecting"
        : "exec.conn.closed";
  return (
    <div className="exec-panel">
      <div className="exec-toolbar">
        <select className="exec-select" aria-label="status" value={status} onChange={(e) => setStatus(e.target.value)}>
          <option value="">{t("exec.filter.allStatuses")}</option>
          {STATUS_OPTIONS.map((s) => (
            <option key={s} value={s}>
              {t(RUN_STATUS_KEYS[s])}
            </option>
          ))}
        </select>
        <select className="exec-select" aria-label="source" value={source} onChange={(e) => setSource(e.target.value)}>
          <option value="">{t("exec.filter.allSources")}</option>
          {SOURCE_OPTIONS.map((s) => (
            <option key={s} value={s}>
              {RUN_SOURCE_LABELS[s]}
            </option>
          ))}
        </select>
        <span className={`exec-conn exec-conn-${streamState}`} data-state={streamState}>
          <span className="exec-conn-dot" aria-hidden="true" />
          {t(connKey)}
        </span>
      </div>
      {error ? <div className="exec-error">{error}</div> : null}
      <div className="exec-list">
        {rows.map((run) => (
          <ExecutionRow key={run.run_id} run={run} onOpen={onOpenRun} onDelete={setPendingDelete} />
        ))}
        {!loading && !error && rows.length === 0 ? <div className="exec-empty">{t("exec.empty")}</div> : null}
        {cursor !== null ? (
          <button type="button" className="exec-btn exec-more" disabled={loading} onClick={() => void load(cursor)}>
            {loading ? t("common.loading") : t("exec.loadMore")}
          </button>
        ) : null}
      </div>
      {pendingDelete ? (
        <DeleteRunConfirm
          run={pendingDelete}
          busy={deleting}
          onCancel={() => setPendingDelete(null)}
          onConfirm={() => void confirmDelete()}
        />
      ) : null}
    </div>
  );
}
