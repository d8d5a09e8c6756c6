import { useT } from "../shell/i18n/locale";
import type { LibraryPreviewProps } from "./libraryView";

/** The preview dialog of the selected library file; mounted by the shell above every screen. */
export function LibraryPreview(p: LibraryPreviewProps) {
  const t = useT();
  const item = p.selectedLibraryItem;
  if (!p.isLibraryModalOpen || !item) return null;
  const src = p.srcOf(item);
  const close = () => p.setIsLibraryModalOpen(false);
  return (
    <div className="modal-overlay" onClick={close}>
      <div className="modal-box preview-modal-box" onClick={(e) => e.stopPropagation()}>
        <div className="modal-header">
          <h3>{t("library.preview.title")}</h3>
          <button type="button" className="modal-close" aria-label={t("common.close")} onClick={close}>
            x
          </button>
        </div>
        <div className="preview-modal-body">
          {item.mediaType === "image" ? (
            <img className="preview preview-modal-image" src={src} alt={item.fileName} />
          ) : item.mediaType === "video" ? (
            <video className="preview preview-modal-image" src={src} controls />
          ) : (
            <div className="preview preview-video">
              <a href={src} target="_blank" rel="noopener noreferrer">
                {t("library.preview.openDownload")}
              </a>
            </div>
          )}
          <div className="preview-facts">
            <div>
              <span className="preview-fact-label">{t("library.preview.file")}</span>{" "}
              <span className="preview-file-name">{item.fileName}</span>
            </div>
            <div>
              <span className="preview-fact-label">{t("library.preview.dateFolder")}</span>{" "}
              <span className="preview-date-folder">{item.dateFolder || "-"}</span>
            </div>
          </div>
          <div className="row">
            <button type="button" className="btn btn-secondary" onClick={() => p.openImageFolder(item.path)}>
              {t("common.openFolder")}
            </button>
          </div>
        </div>
      </div>
    </div>
  );
}
