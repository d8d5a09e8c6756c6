// The proxies screen: search, and a table with protocol, server, use count, notes, edit and delete.
import { useState } from "react";
import { useT } from "../shell/i18n/locale";
import { useShellStore } from "../shell/shellState";
import { openProxyDialog } from "./profilesController";
import { proxyRows, proxyUseCount } from "./profilesModel";

export function ProxiesPage() {
  const t = useT();
  const proxies = useShellStore((s) => s.proxies);
  const profiles = useShellStore((s) => s.profiles);
  const patch = useShellStore((s) => s.patch);
  const [search, setSearch] = useState("");
  const rows = proxyRows(proxies, search);
  return (
    <div className="content-card profiles-card">
      <div className="profiles-header">
        <h2>{t("proxy.title")}</h2>
        <button type="button" className="btn btn-primary btn-sm" onClick={() => openProxyDialog(null)}>
          <span className="material-symbols-outlined">add</span>
          {t("proxy.add")}
        </button>
      </div>
      {proxies.length > 0 && (
        <div className="profiles-toolbar">
          <label className="search-field">
            <span className="material-symbols-outlined">search</span>
            <input
              type="search"
              className="input"
              placeholder={t("proxy.searchPlaceholder")}
              value={search}
              onChange={(e) => setSearch(e.target.value)}
            />
          </label>
          <span className="profiles-count">{rows.length}</span>
        </div>
      )}
      {proxies.length === 0 ? (
        <div className="empty-state">{t("proxy.empty")}</div>
      ) : rows.length === 0 ? (
        <div className="empty-state muted">{t("proxy.empty.search", { query: search })}</div>
      ) : (
        <div className="profiles-table-wrap">
          <table className="profiles-table proxies-table">
            <thead>
              <tr>
                <th>{t("proxy.col.name")}</th>
                <th>{t("proxy.col.protocol")}</th>
                <th>{t("proxy.col.server")}</th>
                <th>{t("proxy.col.usedBy")}</th>
                <th>{t("proxy.col.notes")}</th>
                <th aria-label={t("prof.more")} />
              </tr>
            </thead>
            <tbody>
              {rows.map((x) => {
                const count = proxyUseCount(x.id, profiles);
                return (
                  <tr key={x.id} className="profile-row" data-proxy-id={x.id}>
                    <td>
                      <b>{x.name}</b>
                    </td>
                    <td>
                      <span className="chip">{(x.protocol ?? "http").toUpperCase()}</span>
                    </td>
                    <td className="proxy-server">{x.server}</td>
                    <td>
                      {count > 0 ? (
                        <span className="chip chip-accent">{t("proxy.usedBy.count", { count })}</span>
                      ) : (
                        <span className="muted small">{t("proxy.usedBy.none")}</span>
                      )}
                    </td>
                    <td className="proxy-notes">{x.notes || "—"}</td>
                    <td className="profile-action-cell">
                      <button type="button" className="btn btn-secondary btn-sm" onClick={() => openProxyDialog(x)}>
                        {t("common.edit")}
                      </button>
                      <button
                        type="button"
                        className="btn btn-ghost btn-sm btn-icon"
                        title={t("common.delete")}
                        aria-label={t("common.delete")}
                        onClick={() => patch({ confirmDeleteProxyId: x.id, confirmDeleteProxyName: x.name })}
                      >
                        <span className="material-symbols-outlined">delete</span>
                      </button>
                    </td>
                  </tr>
                );
              })}
            </tbody>
          </table>
        </div>
      )}
    </div>
  );
}
