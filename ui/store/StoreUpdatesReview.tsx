// The banner of pending updates and its review dialog, which applies them one at a time in list order.
import { useState } from "react";
import { errorText } from "../shell/bridge";
import { storeCommands } from "../shell/commands";
import { useT } from "../shell/i18n/locale";
import type { FlowUpdateInfo } from "../shell/records";
import { toast } from "../shell/toast";
import { useStoreCatalogStore } from "./catalogStore";
import { previewSecurity, useFlowUpdatesStore, type PreviewOutcome } from "./flowUpdates";
import { CompactWarnings } from "./SecurityWarnings";

/** "applying", "deferred" or the error text of a failed install. */
export type ApplyStatus = string;

/** The refusal of the back end while the flow has a running or queued run. */
export const isBusyFlowError = (text: string): boolean => text.includes("đang chạy");

/** Installs the given updates strictly one after another; reports each status as it changes. */
export async function applyUpdates(
  updates: readonly FlowUpdateInfo[],
  setStatus: (slug: string, status: ApplyStatus) => void,
): Promise<void> {
  for (const u of updates) {
    setStatus(u.slug, "applying");
    try {
      await storeCommands.storeInstallFlow(u.slug, u.latest_version, true);
      useFlowUpdatesStore.getState().removeUpdate(u.slug);
    } catch (e) {
      const text = errorText(e);
      setStatus(u.slug, isBusyFlowError(text) ? "deferred" : text);
    }
  }
}

export function StoreUpdatesReview({ onApplied }: { onApplied: () => Promise<void> }) {
  const t = useT();
  const updates = useFlowUpdatesStore((s) => s.updates);
  const flows = useStoreCatalogStore((s) => s.flows);
  const installed = useStoreCatalogStore((s) => s.installed);
  const [open, setOpen] = useState(false);
  const [previews, setPreviews] = useState<Record<string, PreviewOutcome | "loading">>({});
  const [statuses, setStatuses] = useState<Record<string, ApplyStatus>>({});
  const [applying, setApplying] = useState(false);
  const [copyingSlug, setCopyingSlug] = useState<string | null>(null);

  if (updates.length === 0) return null;
  const count = updates.length;

  function openReview() {
    setOpen(true);
    setStatuses({});
    for (const u of updates) {
      setPreviews((p) => ({ ...p, [u.slug]: "loading" }));
      void previewSecurity(u.slug, u.latest_version).then((outcome) =>
        setPreviews((p) => ({ ...p, [u.slug]: outcome })),
      );
    }
  }

  async function apply() {
    setApplying(true);
    const taken = [...useFlowUpdatesStore.getState().updates];
    try {
      await applyUpdates(taken, (slug, status) => setStatuses((s) => ({ ...s, [slug]: status })));
    } finally {
      setApplying(false);
    }
    await onApplied();
  }

  async function saveCopy(slug: string) {
    setCopyingSlug(slug);
    try {
      const id = await storeCommands.duplicateFlowFile(slug);
      toast.ok(t("store.saveAsCopy.saved", { id }));
    } catch (e) {
      toast.error(t("store.saveAsCopy.failed"), errorText(e));
    } finally {
      setCopyingSlug(null);
    }
  }

  const nameOf = (slug: string) => flows.find((f) => f.slug === slug)?.name ?? slug;
  return (
    <>
      <div className="store-update-banner">
        <span className="material-symbols-outlined store-update-icon">new_releases</span>
        <span className="store-update-text">{t("store.updatesBanner", { count })}</span>
        <button type="button" className="btn btn-primary btn-sm store-update-all-btn" onClick={openReview}>
          {t("store.updateAllButton", { count })}
        </button>
      </div>
      {open && (
        <div className="store-dialog-overlay" onClick={() => !applying && setOpen(false)}>
          <div
            className="store-dialog store-update-review"
            role="dialog"
            aria-modal="true"
            onClick={(e) => e.stopPropagation()}
          >
            <h3>{t("store.reviewDialog.title")}</h3>
            <div className="store-update-review-list">
              {updates.map((u) => {
                const preview = previews[u.slug];
                const status = statuses[u.slug];
                const modified = installed.find((i) => i.slug === u.slug)?.locally_modified === true;
                return (
                  <div key={u.slug} className="store-update-review-row" data-slug={u.slug}>
                    <div className="store-update-review-head">
                      <strong>{nameOf(u.slug)}</strong>
                      <span className="store-version-tag">→ {u.latest_version}</span>
                    </div>
                    {u.changelog ? <div className="store-version-changelog">{u.changelog}</div> : null}
                    {modified && status === undefined && (
                      <button
                        type="button"
                        className="btn btn-ghost btn-sm store-save-copy-btn"
                        disabled={copyingSlug !== null || applying}
                        onClick={() => void saveCopy(u.slug)}
                      >
                        {copyingSlug === u.slug ? t("store.installing") : t("store.saveAsCopy.action")}
                      </button>
                    )}
                    {preview === "loading" ? (
                      <span className="muted small">{t("common.loading")}</span>
                    ) : preview ? (
                      <CompactWarnings warnings={preview.warnings} failed={preview.failed} />
                    ) : null}
                    {status === "deferred" && (
                      <span className="chip chip-warn store-deferred-badge">{t("store.reviewDialog.deferred")}</span>
                    )}
                    {status !== undefined && status !== "deferred" && status !== "applying" && (
                      <div className="store-error small">{t("store.reviewDialog.failed", { error: status })}</div>
                    )}
                  </div>
                );
              })}
            </div>
            <div className="store-dialog-actions">
              <button type="button" className="btn btn-ghost" disabled={applying} onClick={() => setOpen(false)}>
                {t("common.close")}
              </button>
              <button
                type="button"
                className="btn btn-primary store-apply-btn"
                disabled={applying}
                onClick={() => void apply()}
              >
                {applying ? t("store.reviewDialog.applying") : t("store.updateAllButton", { count })}
              </button>
            </div>
          </div>
        </div>
      )}
    </>
  );
}
