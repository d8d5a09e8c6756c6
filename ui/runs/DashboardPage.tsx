// The Overview: saved time, figures of the chosen range, the 30-day chart, busiest flows and recent runs.
import { useCallback, useEffect, useRef, useState } from "react";
import { errorText } from "../shell/bridge";
import { useExecutionStream } from "../shell/executionStream";
import { useT } from "../shell/i18n/locale";
import {
  chartDayLabel,
  chartDays,
  chartScale,
  formatSavedTime,
  RECENT_LIMIT,
  recentStatusChip,
  RELOAD_DELAY_MS,
  reloadsOverview,
  successRate,
} from "./dashboardModel";
import {
  getExecutionsOverview,
  listExecutions,
  type ExecutionsOverview,
  type ExecutionSummary,
  type OverviewTotals,
} from "./historyApi";
import { RunDuration } from "./ExecutionRow";
import { formatRunTime, isLiveStatus, runSourceLabel, runStatusLabel, type Translate } from "./runFormat";
import "./dashboard.css";

export interface DashboardPageProps {
  flowCount: number;
  profileCount: number;
  onOpenExecutions: (flowId?: string | null, runId?: string | null) => void;
  onOpenWorkflows: () => void;
}

type Range = "week" | "month" | "all";
const RANGES: readonly Range[] = ["week", "month", "all"];
const RANGE_KEYS: Readonly<Record<Range, string>> = {
  week: "dash.range.week",
  month: "dash.range.month",
  all: "dash.range.all",
};

function SavedValue({ ms, t }: { ms: number; t: Translate }) {
  const saved = formatSavedTime(ms, t);
  return (
    <>
      {saved.value}
      {saved.unit ? <span className="dash-hero-unit">{saved.unit}</span> : null}
    </>
  );
}

function Chart({ overview }: { overview: ExecutionsOverview }) {
  const t = useT();
  const days = chartDays(overview.daily);
  const scale = chartScale(days);
  return (
    <div className="dash-chart">
      {days.map((d, i) => (
        <div
          className="dash-bar-col"
          key={d.day}
          data-day={d.day}
          title={t("dash.chart.barTitle", { day: d.day, total: d.total, ok: d.ok, err: d.err })}
        >
          <div className="dash-bar-stack">
            <div className="dash-bar is-err" style={{ height: `${(d.err / scale) * 100}%` }} />
            <div className="dash-bar is-ok" style={{ height: `${(d.ok / scale) * 100}%` }} />
          </div>
          <div className="dash-bar-day">{chartDayLabel(i, d.day)}</div>
        </div>
      ))}
    </div>
  );
}

function RecentRow({ run, onOpen }: { run: ExecutionSummary; onOpen: () => void }) {
  const t = useT();
  const source = run.source ? runSourceLabel(run.source) : "—";
  return (
    <tr className="dash-run-row" data-run-id={run.run_id} onClick={onOpen}>
      <td>
        <span className={recentStatusChip(run.status)}>{runStatusLabel(run.status, t)}</span>
      </td>
      <td className="dash-run-name">{run.flow_name || run.flow_id || "—"}</td>
      <td className="muted small">{source}</td>
      <td className="muted small">{formatRunTime(run.created_at, t)}</td>
      <td className="mono">
        <RunDuration run={run} live={isLiveStatus(run.status)} />
      </td>
    </tr>
  );
}

export function DashboardPage({ flowCount, profileCount, onOpenExecutions, onOpenWorkflows }: DashboardPageProps) {
  const t = useT();
  const [range, setRange] = useState<Range>("week");
  const [overview, setOverview] = useState<ExecutionsOverview | null>(null);
  const [recent, setRecent] = useState<ExecutionSummary[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [firstLoad, setFirstLoad] = useState(true);
  const started = useRef(0);
  const shown = useRef(0);
  const alive = useRef(true);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const load = useCallback(async () => {
    const mine = ++started.current;
    let outcome: { overview: ExecutionsOverview; recent: ExecutionSummary[] } | { error: string };
    try {
      const [o, page] = await Promise.all([getExecutionsOverview(30), listExecutions({ limit: RECENT_LIMIT })]);
      outcome = { overview: o ?? {}, recent: Array.isArray(page?.executions) ? page.executions : [] };
    } catch (e) {
      outcome = { error: errorText(e) };
    }
    // An answer older than the one shown is dropped, so a slow earlier load never covers a newer one.
    if (!alive.current || mine < shown.current) return;
    shown.current = mine;
    if ("error" in outcome) {
      setError(outcome.error);
    } else {
      setOverview(outcome.overview);
      setRecent(outcome.recent);
      setError(null);
    }
    setFirstLoad(false);
  }, []);

  useEffect(() => {
    alive.current = true;
    void load();
    return () => {
      alive.current = false;
      if (timer.current) clearTimeout(timer.current);
    };
  }, [load]);

  useExecutionStream((record) => {
    if (!reloadsOverview(record.type)) return;
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => {
      timer.current = null;
      void load();
    }, RELOAD_DELAY_MS);
  });

  if (error !== null) {
    return (
      <div className="card dash-error-card">
        <div className="empty">
          <span className="material-symbols-outlined">cloud_off</span>
          <div className="empty-title">{t("dash.error.title")}</div>
          <div className="empty-hint">{error}</div>
          <button type="button" className="btn btn-secondary" onClick={() => void load()}>
            {t("common.retry")}
          </button>
        </div>
      </div>
    );
  }

  const totals: OverviewTotals = overview?.[range] ?? {};
  const n = (v: number | undefined) => v ?? 0;
  const stats: Array<[string, string | number, boolean]> = [
    ["dash.stat.runs", n(totals.total), false],
    ["dash.stat.successRate", successRate(overview ? totals : null), false],
    ["dash.stat.errors", n(totals.errors), n(totals.errors) > 0],
    ["dash.stat.flows", flowCount, false],
    ["dash.stat.profiles", profileCount, false],
    ["dash.stat.flowsUsed", n(totals.flows_used), false],
    ["dash.stat.images", n(totals.images), false],
    ["dash.stat.videos", n(totals.videos), false],
    ["dash.stat.files", n(totals.files), false],
  ];
  const top = overview?.top_flows ?? [];
  return (
    <div className="dash">
      <div className="dash-range-row">
        <div className="dash-range-tabs" role="tablist">
          {RANGES.map((r) => (
            <button
              key={r}
              type="button"
              role="tab"
              aria-selected={range === r}
              className={`dash-range-tab${range === r ? " active" : ""}`}
              data-range={r}
              onClick={() => setRange(r)}
            >
              {t(RANGE_KEYS[r])}
            </button>
          ))}
        </div>
        {n(totals.running) > 0 ? (
          <span className="chip chip-ok chip-dot chip-live">{t("dash.running", { count: n(totals.running) })}</span>
        ) : null}
      </div>

      <div className="dash-hero">
        <div className="dash-hero-main">
          <div className="dash-hero-label">{t("dash.saved.label")}</div>
          <div className="dash-hero-value">
            {firstLoad ? (
              <>
                —<span className="dash-hero-unit">{t("unit.seconds")}</span>
              </>
            ) : (
              <SavedValue ms={n(totals.saved_ms)} t={t} />
            )}
          </div>
          <div className="dash-hero-sub">
            {firstLoad
              ? t("dash.saved.reading")
              : t("dash.saved.sub", { count: n(totals.total), range: t(RANGE_KEYS[range]).toLowerCase() })}
          </div>
        </div>
        <div className="dash-stat-grid">
          {stats.map(([key, value, danger]) => (
            <div className={`dash-stat${danger ? " is-danger" : ""}`} key={key} data-stat={key}>
              <div className="dash-stat-label">{t(key)}</div>
              <div className="dash-stat-value">{value}</div>
            </div>
          ))}
        </div>
      </div>

      <div className="dash-cols">
        <div className="card dash-chart-card">
          <div className="card-head">
            <h3>{t("dash.chart.title")}</h3>
            <div className="dash-legend">
              <span className="dash-swatch is-ok" /> {t("dash.chart.legendOk")}
              <span className="dash-swatch is-err" /> {t("dash.chart.legendErr")}
            </div>
          </div>
          <div className="card-body dash-chart-body">
            {overview ? (
              <Chart overview={overview} />
            ) : (
              <div className="empty">
                <span className="material-symbols-outlined">bar_chart</span>
                <div className="empty-title">{t("dash.empty.title")}</div>
                <div className="empty-hint">{t("dash.empty.hint")}</div>
                <button type="button" className="btn btn-primary" onClick={onOpenWorkflows}>
                  {t("dash.empty.cta")}
                </button>
              </div>
            )}
          </div>
        </div>
        <div className="card dash-top-card">
          <div className="card-head">
            <h3>{t("dash.top.title")}</h3>
            <span className="muted small">{t("dash.range.month")}</span>
          </div>
          <div className="card-body">
            {top.length === 0 ? (
              <div className="muted small">{t("dash.top.empty")}</div>
            ) : (
              <div className="dash-top-list">
                {top.map((f, i) => {
                  const saved = formatSavedTime(f.saved_ms ?? 0, t);
                  return (
                    <button
                      type="button"
                      className="dash-top-row"
                      key={`${f.flow_id ?? ""}:${i}`}
                      title={t("dash.top.rowTitle")}
                      onClick={() => onOpenExecutions(f.flow_id, null)}
                    >
                      <span className="dash-top-name">{f.flow_name || f.flow_id}</span>
                      <span className="dash-top-meta">
                        {t("dash.top.runs", { count: f.runs })} · {saved.value}
                        {saved.unit ? ` ${saved.unit}` : ""}
                      </span>
                    </button>
                  );
                })}
              </div>
            )}
          </div>
        </div>
      </div>

      <div className="card dash-recent-card">
        <div className="card-head">
          <h3>{t("dash.recent.title")}</h3>
          <button type="button" className="btn btn-ghost btn-sm" onClick={() => onOpenExecutions(null, null)}>
            {t("dash.recent.viewAll")}
            <span className="material-symbols-outlined">chevron_right</span>
          </button>
        </div>
        <div className="card-body">
          {recent.length === 0 ? (
            <div className="empty">
              <span className="material-symbols-outlined">history</span>
              <div className="empty-title">{t("dash.empty.title")}</div>
            </div>
          ) : (
            <table className="data-table">
              <thead>
                <tr>
                  <th>{t("dash.col.status")}</th>
                  <th>{t("dash.col.workflow")}</th>
                  <th>{t("dash.col.source")}</th>
                  <th>{t("dash.col.when")}</th>
                  <th>{t("dash.col.took")}</th>
                </tr>
              </thead>
              <tbody>
                {recent.map((run) => (
                  <RecentRow key={run.run_id} run={run} onOpen={() => onOpenExecutions(run.flow_id, run.run_id)} />
                ))}
              </tbody>
            </table>
          )}
        </div>
      </div>
    </div>
  );
}
