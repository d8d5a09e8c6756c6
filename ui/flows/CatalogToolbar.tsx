// The catalogue's header (title, counts, refresh, import, create with AI), its toolbar and its tag chips.
import { useStore } from "zustand";
import { useT } from "../shell/i18n/locale";
import { headerProfileCount, tagChips, type SortOrder } from "./catalogModel";
import type { CatalogStoreApi } from "./catalogStore";
import { Icon } from "./FlowParts";
import "../runner/runnerControls.css";

export interface CatalogHeaderProps {
  store: CatalogStoreApi;
  visibleCount: number;
  runningCount: number;
  failedCount: number;
  profileCount: number;
}

export function CatalogHeader({ store, visibleCount, runningCount, failedCount, profileCount }: CatalogHeaderProps) {
  const t = useT();
  const importing = useStore(store, (s) => s.importing);
  const listedProfiles = useStore(store, (s) => s.profiles.length);
  const shownProfiles = headerProfileCount(profileCount, listedProfiles);
  const ops = store.getState();
  return (
    <div className="flow-picker-header">
      <div>
        <div className="flow-picker-title">{t("wf.title")}</div>
        <div className="flow-picker-meta">
          <span>{t("wf.countFlows", { count: visibleCount })}</span>
          <span className="flow-picker-meta-sep">·</span>
          <span>{t("wf.countProfiles", { count: shownProfiles })}</span>
          {runningCount > 0 && (
            <>
              <span className="flow-picker-meta-sep">·</span>
              <span className="flow-picker-meta-running">{t("dash.running", { count: runningCount })}</span>
            </>
          )}
          {failedCount > 0 && (
            <>
              <span className="flow-picker-meta-sep">·</span>
              <span className="flow-picker-meta-failed">{`${failedCount} ${t("status.error").toLowerCase()}`}</span>
            </>
          )}
        </div>
      </div>
      <div className="flow-picker-header-actions">
        <button
          type="button"
          className="runner-btn flow-picker-refresh-btn"
          title={t("common.refresh")}
          aria-label={t("common.refresh")}
          onClick={() => void ops.load()}
        >
          <Icon name="refresh" />
        </button>
        <button
          type="button"
          className="runner-btn fp-import-btn"
          disabled={importing}
          onClick={() => void ops.importFlow(t)}
        >
          <Icon name="upload_file" />
          {t("wf.header.import")}
        </button>
        <button
          type="button"
          className="runner-btn primary fp-create-ai-btn"
          onClick={() => ops.patch({ aiDialogOpen: true })}
        >
          <Icon name="auto_awesome" />
          {t("wf.header.createAi")}
        </button>
      </div>
    </div>
  );
}

export function CatalogToolbar({ store, internal }: { store: CatalogStoreApi; internal: number }) {
  const t = useT();
  const search = useStore(store, (s) => s.search);
  const sortOrder = useStore(store, (s) => s.sortOrder);
  const showInternal = useStore(store, (s) => s.showInternal);
  const { patch } = store.getState();
  return (
    <div className="fp-toolbar">
      <div className="fp-search-wrap">
        <Icon name="search" />
        <input
          className="fp-search"
          placeholder={t("wf.searchPlaceholder")}
          value={search}
          onChange={(e) => patch({ search: e.target.value })}
        />
        {search !== "" && (
          <button
            type="button"
            className="fp-search-clear"
            aria-label={t("common.clearSearch")}
            onClick={() => patch({ search: "" })}
          >
            <Icon name="close" />
          </button>
        )}
      </div>
      <select
        className="fp-sort-select"
        value={sortOrder}
        onChange={(e) => patch({ sortOrder: e.target.value as SortOrder })}
      >
        <option value="newest">{t("wf.sort.newest")}</option>
        <option value="oldest">{t("wf.sort.oldest")}</option>
        <option value="name">{t("wf.sort.name")}</option>
      </select>
      {internal > 0 && (
        <button
          type="button"
          className={`fp-internal-toggle${showInternal ? " active" : ""}`}
          title={t("wf.internal.hint")}
          onClick={() => patch({ showInternal: !showInternal })}
        >
          <Icon name={showInternal ? "visibility_off" : "construction"} />
          {showInternal ? t("wf.internal.hide") : t("wf.internal.show", { count: internal })}
        </button>
      )}
    </div>
  );
}

export function CatalogTagChips({ store, tags }: { store: CatalogStoreApi; tags: string[] }) {
  const t = useT();
  const tagFilter = useStore(store, (s) => s.tagFilter);
  const tagsExpanded = useStore(store, (s) => s.tagsExpanded);
  const { patch } = store.getState();
  const chips = tagChips(tags, tagFilter, tagsExpanded);
  if (chips.length === 0) return null;
  return (
    <div className="fp-tag-filters">
      {chips.map((c) =>
        c.kind === "all" ? (
          <button
            key="__all"
            type="button"
            className={`fp-tag-chip${c.active ? " active" : ""}`}
            onClick={() => patch({ tagFilter: null })}
          >
            {t("common.all")}
          </button>
        ) : c.kind === "tag" ? (
          <button
            key={`t:${c.tag}`}
            type="button"
            className={`fp-tag-chip${c.active ? " active" : ""}`}
            onClick={() => patch({ tagFilter: c.active ? null : c.tag })}
          >
            {c.tag}
          </button>
        ) : c.kind === "expand" ? (
          <button
            key="__expand"
            type="button"
            className="fp-tag-chip fp-tag-expand"
            onClick={() => patch({ tagsExpanded: true })}
          >
            {`+${c.hidden} `}
            <Icon name="expand_more" />
          </button>
        ) : (
          <button
            key="__collapse"
            type="button"
            className="fp-tag-chip fp-tag-expand"
            onClick={() => patch({ tagsExpanded: false })}
          >
            {t("common.collapse")}
            <Icon name="expand_less" />
          </button>
        ),
      )}
    </div>
  );
}
