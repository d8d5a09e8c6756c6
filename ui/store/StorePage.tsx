// The Flow Store screen: search, category chips, the updates banner, the catalogue cards and the detail panel.
import { useEffect, useRef, useState } from "react";
import { NOT_SIGNED_IN, openSignIn } from "../account/signIn";
import { errorText } from "../shell/bridge";
import { storeCommands } from "../shell/commands";
import { useT } from "../shell/i18n/locale";
import type { StoreFlowDetail, StoreFlowSummary } from "../shell/records";
import {
  filterStoreFlows,
  refreshStoreCatalog,
  reloadInstalledStoreFlows,
  STORE_CATEGORIES,
  storeBadges,
  useStoreCatalogStore,
} from "./catalogStore";
import { checkFlowUpdates } from "./flowUpdates";
import { StoreFlowDetailPanel } from "./StoreFlowDetailPanel";
import { StoreUpdatesReview } from "./StoreUpdatesReview";
import { StoreWhatsNew } from "./StoreWhatsNew";
import "./store.css";

const refreshQuietly = () => refreshStoreCatalog().catch(() => undefined);

async function reloadAfterApply(): Promise<void> {
  await reloadInstalledStoreFlows();
  await checkFlowUpdates();
}

function StoreCard({ flow, onOpen }: { flow: StoreFlowSummary; onOpen: () => void }) {
  const t = useT();
  const installed = useStoreCatalogStore((s) => s.installed);
  const [coverBroken, setCoverBroken] = useState(false);
  return (
    <button type="button" className="store-card" data-slug={flow.slug} onClick={onOpen}>
      {flow.cover_image_url && !coverBroken ? (
        <img
          className="store-card-cover"
          src={flow.cover_image_url}
          alt=""
          loading="lazy"
          onError={() => setCoverBroken(true)}
        />
      ) : null}
      <div className="store-card-head">
        <span className="store-card-name">{flow.name}</span>
        <span className="store-card-cat">{t(`store.category.${flow.category}`)}</span>
      </div>
      {flow.description ? <div className="store-card-desc">{flow.description}</div> : null}
      <div className="store-card-foot">
        {storeBadges(flow, installed).map((b) => (
          <span key={b} className={`store-status-badge ${b}`}>
            {t(`store.status.${b}`)}
          </span>
        ))}
      </div>
    </button>
  );
}

export function StorePage() {
  const t = useT();
  const flows = useStoreCatalogStore((s) => s.flows);
  const loading = useStoreCatalogStore((s) => s.loading);
  const error = useStoreCatalogStore((s) => s.error);
  const [search, setSearch] = useState("");
  const [category, setCategory] = useState<string | null>(null);
  const [openSlug, setOpenSlug] = useState<string | null>(null);
  const [detail, setDetail] = useState<StoreFlowDetail | null>(null);
  const [detailLoading, setDetailLoading] = useState(false);
  const [detailError, setDetailError] = useState<string | null>(null);
  const [whatsNew, setWhatsNew] = useState(false);
  // Only the answer for the slug opened last is stored.
  const detailRequest = useRef(0);
  // The slug whose panel is open now: a reload asked for by a panel already closed opens nothing.
  const shownSlug = useRef<string | null>(null);

  useEffect(() => {
    void refreshQuietly();
  }, []);

  async function openDetail(slug: string): Promise<void> {
    const request = ++detailRequest.current;
    shownSlug.current = slug;
    setOpenSlug(slug);
    setDetailLoading(true);
    setDetailError(null);
    try {
      const d = await storeCommands.storeGetFlow(slug);
      if (request === detailRequest.current) setDetail(d);
    } catch (e) {
      if (request === detailRequest.current) setDetailError(errorText(e));
    } finally {
      if (request === detailRequest.current) setDetailLoading(false);
    }
  }

  async function refreshDetail(slug: string): Promise<void> {
    if (shownSlug.current === slug) await openDetail(slug);
  }

  function closeDetail() {
    detailRequest.current++;
    shownSlug.current = null;
    setOpenSlug(null);
    setDetail(null);
    setDetailError(null);
    setDetailLoading(false);
  }

  const shown = filterStoreFlows(flows, search, category);
  return (
    <section className="content-card store-section">
      <div className="store-toolbar">
        <input
          type="search"
          className="input store-search"
          placeholder={t("store.searchPlaceholder")}
          value={search}
          onChange={(e) => setSearch(e.target.value)}
        />
        <button
          type="button"
          className="btn btn-secondary btn-sm store-refresh-btn"
          disabled={loading}
          onClick={() => void refreshQuietly()}
        >
          <span className="material-symbols-outlined">refresh</span>
          {t("common.refresh")}
        </button>
        <button type="button" className="btn btn-ghost btn-sm store-whats-new-btn" onClick={() => setWhatsNew(true)}>
          <span className="material-symbols-outlined">celebration</span>
          {t("store.whatsNew.open")}
        </button>
      </div>
      <StoreUpdatesReview onApplied={reloadAfterApply} />
      {whatsNew && <StoreWhatsNew onClose={() => setWhatsNew(false)} />}
      <div className="store-filter-row">
        <span className="store-filter-label">{t("store.filterCategory")}</span>
        <button
          type="button"
          className={`store-chip${category === null ? " active" : ""}`}
          onClick={() => setCategory(null)}
        >
          {t("common.all")}
        </button>
        {STORE_CATEGORIES.map((c) => (
          <button
            key={c}
            type="button"
            className={`store-chip${category === c ? " active" : ""}`}
            data-category={c}
            onClick={() => setCategory(c)}
          >
            {t(`store.category.${c}`)}
          </button>
        ))}
      </div>
      {error !== null && (
        <div className="store-error">
          <span>{error}</span>
          {error === NOT_SIGNED_IN ? (
            // Signed out, a retry changes nothing: the way forward is the sign-in dialog.
            <button
              type="button"
              className="btn btn-primary btn-sm store-sign-in-btn"
              onClick={() => openSignIn(() => void refreshQuietly())}
            >
              <span className="material-symbols-outlined">login</span>
              {t("settings.account.loginCta")}
            </button>
          ) : (
            <button type="button" className="btn btn-secondary btn-sm" onClick={() => void refreshQuietly()}>
              {t("common.retry")}
            </button>
          )}
        </div>
      )}
      {loading && flows.length === 0 && <p className="muted">{t("common.loading")}</p>}
      {!loading && error === null && shown.length === 0 && <p className="muted store-empty">{t("store.empty")}</p>}
      <div className="store-grid">
        {shown.map((f) => (
          <StoreCard key={f.slug} flow={f} onOpen={() => void openDetail(f.slug)} />
        ))}
      </div>
      {openSlug !== null && (
        <StoreFlowDetailPanel
          key={openSlug}
          slug={openSlug}
          detail={detail}
          loading={detailLoading}
          error={detailError}
          onClose={closeDetail}
          onRefreshDetail={() => refreshDetail(openSlug)}
          onInstalledChanged={reloadInstalledStoreFlows}
        />
      )}
    </section>
  );
}
