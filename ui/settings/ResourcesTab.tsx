import { useCallback, useEffect, useRef, useState } from "react";
import { cleanupSystem, getSystemResources } from "./resourcesApi";
import {
  CLEANUP_TARGET,
  type DiskFigures,
  failureText,
  formatMegabytes,
  RESOURCE_CATEGORIES,
  RESOURCES_POLL_MS,
  ramBarColour,
  type ResourcesReply,
} from "./resourcesModel";
import { UsageBar } from "./ResourceBars";

const LOADING = "Đang tải…";

/** The worker's memory every few seconds, its data folders on demand, and the clean-up of old browser data. */
export function ResourcesTab() {
  const [data, setData] = useState<ResourcesReply | null>(null);
  const [error, setError] = useState("");
  const [readingDisk, setReadingDisk] = useState(false);
  const [confirming, setConfirming] = useState(false);
  const [cleaning, setCleaning] = useState(false);
  const [outcome, setOutcome] = useState<{ text: string; failed: boolean } | null>(null);
  const diskRef = useRef<DiskFigures | null>(null);
  const mounted = useRef(true);

  const readDisk = useCallback(async () => {
    setReadingDisk(true);
    try {
      const reply = await getSystemResources(true);
      if (!mounted.current) return;
      diskRef.current = reply?.disk ?? null;
      setData(reply);
      setError("");
    } catch (e) {
      if (mounted.current) setError(failureText(e, "Không đọc được dung lượng"));
    } finally {
      if (mounted.current) setReadingDisk(false);
    }
  }, []);

  useEffect(() => {
    mounted.current = true;
    void readDisk();
    const timer = setInterval(async () => {
      try {
        const reply = await getSystemResources(false);
        if (!mounted.current) return;
        setError("");
        setData({ ...reply, disk: diskRef.current });
      } catch (e) {
        if (mounted.current) setError(failureText(e, "Không kết nối được worker"));
      }
    }, RESOURCES_POLL_MS);
    return () => {
      mounted.current = false;
      clearInterval(timer);
    };
  }, [readDisk]);

  const cleanUp = async () => {
    setCleaning(true);
    setOutcome(null);
    try {
      const reply = await cleanupSystem(CLEANUP_TARGET);
      if (!mounted.current) return;
      setOutcome({ text: `Đã giải phóng ${reply?.total_freed_mb ?? 0} MB`, failed: false });
      setConfirming(false);
      void readDisk();
    } catch (e) {
      if (mounted.current) setOutcome({ text: failureText(e, "Dọn thất bại"), failed: true });
    } finally {
      if (mounted.current) setCleaning(false);
    }
  };

  const memory = data?.memory ?? null;
  const system = memory?.system ?? null;
  const disk = data?.disk ?? null;
  const subdirs = disk?.subdirs_mb ?? null;
  const cleanupSize =
    subdirs && Object.prototype.hasOwnProperty.call(subdirs, CLEANUP_TARGET) ? subdirs[CLEANUP_TARGET] : null;

  return (
    <div className="settings-tab-body resources-tab">
      {error ? (
        <div className="settings-group">
          <div className="resources-error">{error}</div>
        </div>
      ) : null}

      <div className="settings-group">
        <div className="settings-group-label">Bộ nhớ hệ thống (RAM)</div>
        {system ? (
          <>
            <div className="resources-figure-row">
              <span>
                Đã dùng {system.percent_used}% · còn trống {formatMegabytes(system.available_mb)}
              </span>
              <span>Tổng {formatMegabytes(system.total_mb)}</span>
            </div>
            <UsageBar percent={system.percent_used} colour={ramBarColour(system.percent_used ?? 0)} />
          </>
        ) : (
          <div className="settings-hint">{memory?.reason || LOADING}</div>
        )}
      </div>

      <div className="settings-group">
        <div className="settings-group-label">RAM theo thành phần</div>
        {memory?.by_category_mb ? (
          <table className="profiles-table resources-table">
            <tbody>
              {RESOURCE_CATEGORIES.map((c) => (
                <tr key={c.key} data-category={c.key}>
                  <td>
                    <span className="resources-swatch" style={{ background: c.colour }} />
                    {c.label}
                  </td>
                  <td className="resources-count">{memory.process_counts?.[c.key] ?? 0} tiến trình</td>
                  <td className="resources-size">{formatMegabytes(memory.by_category_mb?.[c.key])}</td>
                </tr>
              ))}
            </tbody>
          </table>
        ) : (
          <div className="settings-hint">{LOADING}</div>
        )}
        <div className="resources-note">
          AdsPower chạy như ứng dụng riêng — đóng nó khi không dùng để tiết kiệm RAM.
        </div>
      </div>

      <div className="settings-group">
        <div className="resources-head">
          <div className="settings-group-label">Dung lượng dữ liệu</div>
          <button
            type="button"
            className="btn btn-secondary btn-sm"
            disabled={readingDisk}
            onClick={() => void readDisk()}
          >
            {readingDisk ? "Đang đọc…" : "Làm mới"}
          </button>
        </div>
        {disk ? (
          <>
            {disk.volume ? (
              <div className="resources-line">
                Ổ đĩa: còn trống {disk.volume.free_gb} GB / {disk.volume.total_gb} GB ({disk.volume.percent_used}% đã
                dùng)
              </div>
            ) : null}
            <div className="resources-line">
              Thư mục dữ liệu: <b>{formatMegabytes(disk.total_mb ?? undefined)}</b>
            </div>
            {subdirs ? (
              <table className="profiles-table resources-table resources-subdirs">
                <tbody>
                  {Object.entries(subdirs).map(([name, mb]) => (
                    <tr key={name} data-subdir={name}>
                      <td className="resources-subdir-name">
                        {name}
                        {name === CLEANUP_TARGET ? (
                          <span className="resources-note"> (Camoufox cũ — có thể xoá thủ công)</span>
                        ) : null}
                      </td>
                      <td className="resources-size">{formatMegabytes(mb)}</td>
                    </tr>
                  ))}
                </tbody>
              </table>
            ) : null}
            {cleanupSize !== null ? (
              <div className="resources-cleanup">
                <div className="resources-line">
                  Dữ liệu Camoufox cũ đã không còn dùng — có thể xoá để giải phóng <b>{formatMegabytes(cleanupSize)}</b>
                  .
                </div>
                {confirming ? (
                  <div className="resources-confirm">
                    <span className="resources-confirm-text">Xoá vĩnh viễn? Không hoàn tác được.</span>
                    <button
                      type="button"
                      className="btn btn-danger btn-sm"
                      disabled={cleaning}
                      onClick={() => void cleanUp()}
                    >
                      {cleaning ? "Đang xoá…" : "Xác nhận xoá"}
                    </button>
                    <button
                      type="button"
                      className="btn btn-secondary btn-sm"
                      disabled={cleaning}
                      onClick={() => setConfirming(false)}
                    >
                      Huỷ
                    </button>
                  </div>
                ) : (
                  <button type="button" className="btn btn-secondary btn-sm" onClick={() => setConfirming(true)}>
                    Dọn dữ liệu Camoufox cũ
                  </button>
                )}
                {outcome ? (
                  <div className={`resources-outcome${outcome.failed ? " is-error" : ""}`}>{outcome.text}</div>
                ) : null}
              </div>
            ) : null}
          </>
        ) : (
          <div className="settings-hint">Đang đọc dung lượng…</div>
        )}
      </div>
    </div>
  );
}
