// The browser profiles screen: search, engine filter, and a table with rename, proxy, headless, status and actions.
import { useEffect, useRef, useState } from "react";
import { useT } from "../shell/i18n/locale";
import type { ProfileEntry } from "../shell/records";
import { browserTypeLabel } from "../shell/shellHelpers";
import { useShellStore } from "../shell/shellState";
import { useEscapeKey } from "../shell/useEscapeKey";
import { EngineLogo } from "./EngineLogo";
import * as ctl from "./profilesController";
import {
  ENGINE_FILTERS,
  engineChoices,
  engineOf,
  headlessState,
  isRemoteProfile,
  nextHeadless,
  profileRows,
  profileStatus,
  proxyCellText,
} from "./profilesModel";

const HEADLESS_LOOK = {
  on: { icon: "visibility_off", key: "prof.headless.on" },
  off: { icon: "visibility", key: "prof.headless.off" },
  inherit: { icon: "settings_suggest", key: "prof.headless.inherit" },
} as const;

const Icon = ({ name }: { name: string }) => (
  <span className="material-symbols-outlined" aria-hidden="true">
    {name}
  </span>
);

function NameCell({
  p,
  renaming,
  onRename,
}: {
  p: ProfileEntry;
  renaming: boolean;
  onRename: (id: string | null) => void;
}) {
  const t = useT();
  const [text, setText] = useState(p.name);
  const input = useRef<HTMLInputElement>(null);
  const cancelled = useRef(false);
  useEffect(() => {
    if (!renaming) return;
    cancelled.current = false;
    setText(p.name);
    input.current?.focus();
    const timer = setTimeout(() => input.current?.select(), 30);
    return () => clearTimeout(timer);
  }, [renaming, p.name]);
  const commit = async () => {
    if (cancelled.current) return;
    cancelled.current = true;
    const name = text.trim();
    if (name) await ctl.handleRenameProfile(p.id, name);
    onRename(null);
  };
  return (
    <td className="profile-name-cell">
      <div className="profile-name-box">
        <span className="profile-icon">
          <EngineLogo browserType={engineOf(p)} size={26} />
        </span>
        <span className="profile-name-text">
          {renaming ? (
            <input
              ref={input}
              className="profile-name-input"
              value={text}
              onChange={(e) => setText(e.target.value)}
              onBlur={() => void commit()}
              onKeyDown={(e) => {
                if (e.key === "Enter") void commit();
                if (e.key === "Escape") {
                  cancelled.current = true;
                  onRename(null);
                }
              }}
            />
          ) : (
            <b className="profile-name">
              {p.name}
              <button
                type="button"
                className="profile-name-edit-btn"
                title={t("prof.rename")}
                aria-label={t("prof.rename")}
                onClick={() => onRename(p.id)}
              >
                <Icon name="edit" />
              </button>
            </b>
          )}
          <span className="profile-engine-label">{browserTypeLabel(engineOf(p))}</span>
        </span>
      </div>
    </td>
  );
}

function ProxyCell({ p }: { p: ProfileEntry }) {
  const t = useT();
  const proxies = useShellStore((s) => s.proxies);
  const editing = useShellStore((s) => s.editingProxyId === p.id);
  const value = useShellStore((s) => s.editingProxyValue);
  const patch = useShellStore((s) => s.patch);
  const text = proxyCellText(p, proxies, t("prof.proxy.custom"));
  return (
    <td className="profile-proxy-cell">
      {editing ? (
        <span className="proxy-edit-row">
          <select className="input" value={value} onChange={(e) => patch({ editingProxyValue: e.target.value })}>
            <option value="">{t("prof.proxy.noneOption")}</option>
            {proxies.map((x) => (
              <option key={x.id} value={x.id}>
                {x.name}
              </option>
            ))}
          </select>
          <button type="button" className="btn btn-secondary btn-sm" onClick={() => void ctl.handleSaveProxy(p.id)}>
            {t("common.save")}
          </button>
          <button type="button" className="btn btn-ghost btn-sm" onClick={() => patch({ editingProxyId: null })}>
            {t("common.cancel")}
          </button>
        </span>
      ) : (
        <button
          type="button"
          className="profile-proxy-link"
          onClick={() => patch({ editingProxyId: p.id, editingProxyValue: p.proxyId ?? "" })}
        >
          {text || t("prof.proxy.none")}
        </button>
      )}
    </td>
  );
}

function ActionCell({
  p,
  menuOpen,
  setMenu,
  warn,
  setWarn,
}: {
  p: ProfileEntry;
  menuOpen: boolean;
  setMenu: (id: string | null) => void;
  warn: boolean;
  setWarn: (id: string | null) => void;
}) {
  const t = useT();
  const s = useShellStore();
  const st = profileStatus(p, s.openBrowsers, s.openBrowserInfos, s.activeProfileId);
  const counts = { tabs: st.info?.tabs ?? 0, busy: st.info?.busy ?? 0 };
  let main;
  if (st.hidden && warn) {
    main = (
      <span className="profile-reopen-confirm">
        <span className="small">{t("prof.reopen.warn", counts)}</span>
        <button
          type="button"
          className="btn btn-secondary btn-sm"
          onClick={() => (setWarn(null), void ctl.handleOpenRemoteBrowser(p.id))}
        >
          {t("prof.reopen.confirm")}
        </button>
        <button type="button" className="btn btn-ghost btn-sm" onClick={() => setWarn(null)}>
          {t("prof.reopen.cancel")}
        </button>
      </span>
    );
  } else if (st.hidden) {
    main = (
      <>
        <button type="button" className="btn btn-secondary btn-sm" onClick={() => setWarn(p.id)}>
          {t("prof.show")}
        </button>
        <button type="button" className="btn btn-ghost btn-sm" onClick={() => void ctl.handleStopProfile(p.id)}>
          {t("prof.stop")}
        </button>
      </>
    );
  } else if (st.open) {
    main = (
      <button type="button" className="btn btn-secondary btn-sm" onClick={() => void ctl.handleStopProfile(p.id)}>
        {t("prof.stop")}
      </button>
    );
  } else {
    const opening = s.openingRemoteId === p.id;
    main = (
      <button
        type="button"
        className="btn btn-secondary btn-sm"
        disabled={opening}
        onClick={() => void ctl.handleOpenRemoteBrowser(p.id)}
      >
        {opening ? t("prof.opening") : t("prof.open")}
      </button>
    );
  }
  return (
    <td className="profile-action-cell">
      {main}
      <span className="overflow-menu" data-menu-root="">
        <button
          type="button"
          className="btn btn-ghost btn-sm btn-icon"
          title={t("prof.more")}
          aria-label={t("prof.more")}
          aria-expanded={menuOpen}
          onClick={() => setMenu(menuOpen ? null : p.id)}
        >
          <Icon name="more_vert" />
        </button>
        {menuOpen && (
          <span className="overflow-menu-panel">
            <button
              type="button"
              className="overflow-menu-item"
              onClick={() => (setMenu(null), void navigator.clipboard?.writeText(p.id).catch(() => undefined))}
            >
              <Icon name="content_copy" />
              {p.id}
            </button>
            {isRemoteProfile(p) && (
              <button
                type="button"
                className="overflow-menu-item"
                disabled={s.checkingRemoteId === p.id}
                onClick={() => (setMenu(null), void ctl.handleCheckRemoteBrowser(p.id))}
              >
                <Icon name="photo_camera" />
                {t("prof.check")}
              </button>
            )}
            <button
              type="button"
              className="overflow-menu-item is-danger"
              onClick={() => (setMenu(null), s.patch({ confirmDeleteId: p.id, confirmDeleteName: p.name }))}
            >
              <Icon name="delete" />
              {t("prof.delete")}
            </button>
          </span>
        )}
      </span>
    </td>
  );
}

export function ProfilesPage() {
  const t = useT();
  const s = useShellStore();
  const [engine, setEngine] = useState("");
  const [search, setSearch] = useState("");
  const [renaming, setRenaming] = useState<string | null>(null);
  const [menu, setMenu] = useState<string | null>(null);
  const [warn, setWarn] = useState<string | null>(null);
  useEffect(() => {
    if (!menu) return;
    const close = (e: MouseEvent) => {
      if (!(e.target as Element | null)?.closest?.("[data-menu-root]")) setMenu(null);
    };
    document.addEventListener("mousedown", close);
    return () => document.removeEventListener("mousedown", close);
  }, [menu]);
  useEscapeKey(menu !== null, () => setMenu(null));
  const choices = engineChoices(s.profiles);
  const rows = profileRows(s.profiles, engine, search);
  return (
    <div className="content-card profiles-card">
      <div className="profiles-header">
        <h2>{t("prof.title")}</h2>
        <button type="button" className="btn btn-primary btn-sm" onClick={() => s.patch({ showCreateModal: true })}>
          <Icon name="add" />
          {t("prof.add")}
        </button>
      </div>
      <div className="profiles-toolbar">
        <label className="search-field">
          <Icon name="search" />
          <input
            type="search"
            className="input"
            placeholder={t("prof.searchPlaceholder")}
            value={search}
            onChange={(e) => setSearch(e.target.value)}
          />
        </label>
        {choices.length > 0 && (
          <span className="engine-chips">
            <button type="button" className={`tab-btn${engine === "" ? " active" : ""}`} onClick={() => setEngine("")}>
              {t("prof.filter.all")}
            </button>
            {ENGINE_FILTERS.filter((f) => choices.includes(f.id)).map((f) => (
              <button
                key={f.id}
                type="button"
                className={`tab-btn${engine === f.id ? " active" : ""}`}
                onClick={() => setEngine(engine === f.id ? "" : f.id)}
              >
                <EngineLogo browserType={f.id} size={15} />
                {f.label}
              </button>
            ))}
          </span>
        )}
        <span className="profiles-count">{rows.length}</span>
      </div>
      {s.profiles.length === 0 ? (
        <div className="empty-state">{t("prof.empty")}</div>
      ) : rows.length === 0 ? (
        <div className="empty-state muted">
          {search.trim() ? t("prof.empty.search", { query: search }) : t("prof.empty.filtered")}
        </div>
      ) : (
        <div className="profiles-table-wrap">
          <table className="profiles-table">
            <thead>
              <tr>
                <th>{t("prof.col.name")}</th>
                <th>{t("prof.col.proxy")}</th>
                <th>{t("prof.col.headless")}</th>
                <th>{t("prof.col.status")}</th>
                <th aria-label={t("prof.more")} />
              </tr>
            </thead>
            <tbody>
              {rows.map((p) => {
                const st = profileStatus(p, s.openBrowsers, s.openBrowserInfos, s.activeProfileId);
                const hs = headlessState(p.headlessOverride);
                const look = HEADLESS_LOOK[hs];
                return (
                  <tr
                    key={p.id}
                    data-profile-id={p.id}
                    className={`profile-row${p.id === s.activeProfileId ? " active-row" : ""}`}
                  >
                    <NameCell p={p} renaming={renaming === p.id} onRename={setRenaming} />
                    <ProxyCell p={p} />
                    <td className="profile-headless-cell">
                      <button
                        type="button"
                        className={`headless-cycle is-${hs}`}
                        title={t(look.key)}
                        onClick={() =>
                          void ctl.handleSetProfileHeadlessOverride(p.id, nextHeadless(p.headlessOverride))
                        }
                      >
                        <Icon name={look.icon} />
                        {t(look.key)}
                      </button>
                    </td>
                    <td className="profile-status-cell">
                      <span
                        className={`chip chip-dot${st.open ? " chip-ok" : ""}`}
                        title={
                          st.info
                            ? t("prof.status.tabs", { tabs: st.info.tabs ?? 0, busy: st.info.busy ?? 0 })
                            : undefined
                        }
                      >
                        {t(st.key)}
                      </span>
                    </td>
                    <ActionCell
                      p={p}
                      menuOpen={menu === p.id}
                      setMenu={setMenu}
                      warn={warn === p.id}
                      setWarn={setWarn}
                    />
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
