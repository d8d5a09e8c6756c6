// Every version of every installed store flow, newest first.
import { useEffect, useState } from "react";
import { storeCommands } from "../shell/commands";
import { useT } from "../shell/i18n/locale";
import { useStoreCatalogStore } from "./catalogStore";

export interface WhatsNewEntry {
  name: string;
  version: string;
  changelog: string;
  published_at: string;
}

export function StoreWhatsNew({ onClose }: { onClose: () => void }) {
  const t = useT();
  const [entries, setEntries] = useState<WhatsNewEntry[] | null>(null);

  useEffect(() => {
    let live = true;
    const { installed, flows } = useStoreCatalogStore.getState();
    void Promise.all(
      installed.map((i) =>
        storeCommands.storeGetFlow(i.slug).then(
          (d) => {
            const name = flows.find((f) => f.slug === i.slug)?.name ?? d.name;
            return (d.versions ?? []).map((v) => ({
              name,
              version: v.version,
              changelog: v.changelog ?? "",
              published_at: v.published_at,
            }));
          },
          () => [] as WhatsNewEntry[],
        ),
      ),
    ).then((lists) => {
      if (!live) return;
      setEntries(lists.flat().sort((a, b) => b.published_at.localeCompare(a.published_at)));
    });
    return () => {
      live = false;
    };
  }, []);

  return (
    <div className="store-detail-overlay" onClick={onClose}>
      <div className="store-detail store-whats-new" role="dialog" onClick={(e) => e.stopPropagation()}>
        <div className="store-detail-head">
          <button type="button" className="btn btn-ghost btn-sm" onClick={onClose}>
            <span className="material-symbols-outlined">arrow_back</span>
            {t("common.back")}
          </button>
          <h2>{t("store.whatsNew.title")}</h2>
        </div>
        {entries === null ? (
          <p className="muted">{t("store.whatsNew.loading")}</p>
        ) : entries.length === 0 ? (
          <p className="muted">{t("store.whatsNew.empty")}</p>
        ) : (
          <div className="store-versions">
            {entries.map((e, i) => (
              <div key={`${e.name}-${e.version}-${i}`} className="store-version-row">
                <strong className="store-whats-new-name">{e.name}</strong>
                <span className="store-version-tag">{e.version}</span>
                <span className="store-version-date">{e.published_at}</span>
                {e.changelog ? <div className="store-version-changelog">{e.changelog}</div> : null}
              </div>
            ))}
          </div>
        )}
      </div>
    </div>
  );
}
