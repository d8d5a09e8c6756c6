import { useCallback, useEffect, useRef, useState } from "react";
import { getRunnerCapacity, listActiveRuns } from "./resourcesApi";
import {
  type ActiveRun,
  type CapacityReply,
  failureText,
  runStatusBadgeClass,
  WORKER_STATUS_POLL_MS,
} from "./resourcesModel";
import { CapacityBar } from "./ResourceBars";

const LOADING = "Đang tải…";

function Figure({ value, label }: { value: number | undefined; label: string }) {
  return (
    <div className="status-figure">
      <div className="status-figure-value">{value ?? "—"}</div>
      <div className="status-figure-label">{label}</div>
    </div>
  );
}

/** The worker's run slots and the runs it holds, refreshed every few seconds while shown. */
export function WorkerStatusTab() {
  const [capacity, setCapacity] = useState<CapacityReply | null>(null);
  const [runs, setRuns] = useState<ActiveRun[]>([]);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState("");
  const mounted = useRef(true);

  const refresh = useCallback(async () => {
    setError("");
    try {
      const [cap, list] = await Promise.all([getRunnerCapacity(), listActiveRuns()]);
      if (!mounted.current) return;
      setCapacity(cap);
      setRuns(list);
    } catch (e) {
      if (mounted.current) setError(failureText(e, "Không kết nối được worker"));
    } finally {
      if (mounted.current) setLoading(false);
    }
  }, []);

  useEffect(() => {
    mounted.current = true;
    void refresh();
    const timer = setInterval(() => void refresh(), WORKER_STATUS_POLL_MS);
    return () => {
      mounted.current = false;
      clearInterval(timer);
    };
  }, [refresh]);

  return (
    <div className="settings-tab-body worker-status-tab">
      <div className="settings-group">
        <div className="resources-head">
          <div className="settings-group-label">Capacity</div>
          <button type="button" className="btn btn-secondary btn-sm" disabled={loading} onClick={() => void refresh()}>
            Kiểm tra lại
          </button>
        </div>
        {error ? <div className="resources-error tiny">{error}</div> : null}
        {capacity ? (
          <>
            <div className="status-figures">
              <Figure value={capacity.slots_total} label="Tổng slots" />
              <Figure value={capacity.used} label="Đang dùng" />
              <Figure value={capacity.free} label="Còn trống" />
              <Figure value={capacity.queued} label="Hàng đợi" />
            </div>
            <CapacityBar used={capacity.used} total={capacity.slots_total} />
          </>
        ) : loading ? (
          <div className="settings-hint">{LOADING}</div>
        ) : null}
      </div>

      <div className="settings-group">
        <div className="settings-group-label">Runs đang chạy</div>
        {runs.length === 0 ? (
          <div className="settings-hint">{loading ? LOADING : "Không có run nào đang chạy."}</div>
        ) : (
          <table className="profiles-table status-runs">
            <thead>
              <tr>
                <th>Run ID</th>
                <th>Flow</th>
                <th>Trạng thái</th>
              </tr>
            </thead>
            <tbody>
              {runs.map((r, i) => (
                <tr key={r.run_id ?? i}>
                  <td className="status-run-id">{r.run_id}</td>
                  <td className="status-run-flow">{r.flow_id}</td>
                  <td>
                    <span className={`${runStatusBadgeClass(r.status)} status-run-badge`}>{r.status}</span>
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        )}
        <div className="resources-note">Tự động cập nhật mỗi {WORKER_STATUS_POLL_MS / 1000}s.</div>
      </div>
    </div>
  );
}
