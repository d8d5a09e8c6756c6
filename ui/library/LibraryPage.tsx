import { useMemo, useState } from "react";
import { useT } from "../shell/i18n/locale";
import type { LibraryItem } from "../shell/records";
import { LIBRARY_TABS, libraryCount, searchLibrary } from "./libraryModel";
import type { LibraryPageProps } from "./libraryView";
import "./library.css";

function copyText(text: string): void {
  void navigator.clipboard?.writeText(text).catch(() => undefined);
}

function Thumb({ item, src }: { item: LibraryItem; src: string }) {
  if (item.mediaType === "image")
    return <img className="thumb-image" src={src} alt={item.fileName} loading="lazy" decoding="async" />;
  return (
    <span className="thumb-video">
      <span className="material-symbols-outlined">{item.mediaType === "video" ? "movie" : "draft"}</span>
    </span>
  );
}

/** The output folder's files as a grid, with search, the three tabs and per-file actions. */
export function LibraryPage(p: LibraryPageProps) {
  const t = useT();
  const [search, setSearch] = useState("");
  const shown = useMemo(() => searchLibrary(p.galleryItems, search), [p.galleryItems, search]);
  const count = libraryCount(search, shown.length, p.galleryItems.length);
  const open = (item: LibraryItem) => {
    p.setSelectedLibraryPath(item.path);
    p.setIsLibraryModalOpen(true);
  };

  return (
    <section className="content-card preview-card library-mode">
      <div className="library-toolbar">
        <label className="search-field library-search">
          <span className="material-symbols-outlined">search</span>
          <input
            className="input"
            type="search"
            value={search}
            placeholder={t("library.searchPlaceholder")}
            onChange={(e) => setSearch(e.target.value)}
          />
        </label>
        <div className="library-tabs">
          {LIBRARY_TABS.map((tab) => (
            <button
              key={tab.id}
              type="button"
              className={`tab-btn${tab.id === p.libraryFilter ? " active" : ""}`}
              title={t(tab.labelKey)}
              data-filter={tab.id}
              onClick={() => p.setLibraryFilter(tab.id)}
            >
              <span className="material-symbols-outlined">{tab.icon}</span>
              {t(tab.labelKey)}
            </button>
          ))}
        </div>
        <div className="library-toolbar-right">
          <span className="library-count">{t("library.fileCount", { count: count.text ?? count.count })}</span>
          <button
            type="button"
            className="btn btn-secondary btn-sm library-open-output"
            onClick={() => p.openImageFolder()}
          >
            <span className="material-symbols-outlined">folder_open</span>
            {t("common.openFolder")}
          </button>
          <button
            type="button"
            className="btn btn-ghost btn-icon btn-sm library-refresh"
            title={t("library.refreshTitle")}
            onClick={() => p.refreshLibraryItems()}
          >
            <span className="material-symbols-outlined">refresh</span>
          </button>
        </div>
      </div>

      {shown.length === 0 ? (
        search === "" ? (
          <div className="empty library-empty">
            <span className="material-symbols-outlined">photo_library</span>
            <div className="empty-title">{t("library.empty.title")}</div>
            <div className="empty-hint">{t("library.empty.hint")}</div>
          </div>
        ) : (
          <div className="empty library-empty">
            <span className="material-symbols-outlined">search_off</span>
            <div className="empty-title">{t("library.empty.noMatch")}</div>
            <div className="empty-hint">{t("library.empty.noMatchHint", { query: search })}</div>
            <button type="button" className="btn btn-secondary" onClick={() => setSearch("")}>
              {t("common.clearSearch")}
            </button>
          </div>
        )
      ) : (
        <div className="gallery-grid">
          {shown.map((item) => {
            const src = p.srcOf(item);
            return (
              <div
                key={item.path}
                className={`thumb-card${item.path === p.selectedLibraryItem?.path ? " active" : ""}`}
                data-path={item.path}
                tabIndex={-1}
              >
                <button type="button" className="thumb-open" title={item.fileName} onClick={() => open(item)}>
                  <Thumb item={item} src={src} />
                </button>
                <div className="thumb-meta">
                  <span className="thumb-name">{item.fileName}</span>
                  <span className="thumb-date">{item.dateFolder || "—"}</span>
                </div>
                <div className="thumb-actions">
                  <button
                    type="button"
                    className="thumb-action"
                    data-action="folder"
                    title={t("library.openContainingFolder")}
                    onClick={() => p.openImageFolder(item.path)}
                  >
                    <span className="material-symbols-outlined">folder_open</span>
                  </button>
                  <button
                    type="button"
                    className="thumb-action"
                    data-action="copy-path"
                    title={t("library.copyPath")}
                    onClick={() => copyText(item.path)}
                  >
                    <span className="material-symbols-outlined">content_copy</span>
                  </button>
                  <button
                    type="button"
                    className="thumb-action"
                    data-action="copy-link"
                    title={t("library.copyLink")}
                    onClick={() => copyText(p.apiBaseUrl + item.url)}
                  >
                    <span className="material-symbols-outlined">link</span>
                  </button>
                </div>
              </div>
            );
          })}
        </div>
      )}
    </section>
  );
}
