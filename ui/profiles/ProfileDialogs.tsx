// The dialogs the shell mounts at all times: create profile, delete profile, remote browser status, proxy, delete proxy.
import type { ReactNode } from "react";
import { EMPTY_PROXY_DRAFT, useShellStore } from "../shell/shellState";
import * as ctl from "./profilesController";

function Dialog({
  title,
  onClose,
  children,
  footer,
  className = "",
}: {
  title: string;
  onClose: () => void;
  children: ReactNode;
  footer: ReactNode;
  className?: string;
}) {
  return (
    <div className="modal-overlay" onClick={onClose}>
      <div className={`modal-box ${className}`} role="dialog" aria-label={title} onClick={(e) => e.stopPropagation()}>
        <div className="modal-header">
          <h3>{title}</h3>
          <button type="button" className="modal-close" aria-label="Close" onClick={onClose}>
            x
          </button>
        </div>
        <div className="modal-body">{children}</div>
        <div className="modal-footer">{footer}</div>
      </div>
    </div>
  );
}

export function CreateProfileModal() {
  const s = useShellStore();
  if (!s.showCreateModal) return null;
  const close = () => s.patch({ showCreateModal: false });
  const disabled = s.creatingProfile || s.newProfileName.trim() === "";
  return (
    <Dialog
      title="Create Profile"
      onClose={close}
      className="create-profile-modal"
      footer={
        <>
          <button
            type="button"
            className="btn btn-create-profile"
            disabled={disabled}
            onClick={() => void ctl.handleCreateProfile()}
          >
            {s.creatingProfile ? "Creating..." : "Create Profile"}
          </button>
          <button type="button" className="btn btn-secondary" onClick={close}>
            Cancel
          </button>
        </>
      }
    >
      <label className="modal-label">
        <span className="modal-label-text">
          Profile name <span className="required">*</span>
        </span>
        <input
          className="modal-input"
          autoFocus
          placeholder="VD: YTB_001"
          value={s.newProfileName}
          onChange={(e) => s.patch({ newProfileName: e.target.value })}
          onKeyDown={(e) => {
            if (e.key === "Enter" && !disabled) void ctl.handleCreateProfile();
          }}
        />
      </label>
      <label className="modal-label create-profile-proxy">
        <span className="modal-label-text">
          Proxy <span className="optional">(optional)</span>
        </span>
        <span className="create-profile-proxy-row">
          <select
            className="modal-input"
            value={s.newProfileProxyId}
            onChange={(e) => s.patch({ newProfileProxyId: e.target.value })}
          >
            <option value="">-- No proxy --</option>
            {s.proxies.map((x) => (
              <option key={x.id} value={x.id}>{`${x.name} (${x.server})`}</option>
            ))}
          </select>
          <button
            type="button"
            className="btn btn-secondary btn-sm secondary small-btn"
            title="Create new proxy"
            onClick={() => ctl.openProxyDialog(null)}
          >
            + New
          </button>
        </span>
      </label>
    </Dialog>
  );
}

export function DeleteProfileConfirm() {
  const s = useShellStore();
  if (s.confirmDeleteId === null) return null;
  const id = s.confirmDeleteId;
  const close = () => s.patch({ confirmDeleteId: null });
  return (
    <Dialog
      title="Delete Profile"
      onClose={close}
      footer={
        <>
          <button type="button" className="btn btn-danger" onClick={() => (close(), void ctl.handleDeleteProfile(id))}>
            Delete permanently
          </button>
          <button type="button" className="btn btn-secondary" onClick={close}>
            Cancel
          </button>
        </>
      }
    >
      <p>
        Are you sure you want to delete profile <b>“{s.confirmDeleteName}”</b>?
      </p>
      <p className="muted small">
        All data in this profile folder will be permanently deleted from disk and cannot be restored.
      </p>
    </Dialog>
  );
}

export function RemoteBrowserCheckModal() {
  const r = useShellStore((s) => s.remoteCheckResult);
  const patch = useShellStore((s) => s.patch);
  if (!r) return null;
  const close = () => patch({ remoteCheckResult: null });
  return (
    <Dialog
      title="Remote Browser Status"
      onClose={close}
      className="remote-check-modal"
      footer={
        <button type="button" className="btn btn-secondary" onClick={close}>
          Close
        </button>
      }
    >
      <div className="remote-check-body">
        <div className="remote-check-head" style={{ color: r.ok ? "#48bb78" : "#e53e3e" }}>
          <span className="material-symbols-outlined">{r.ok ? "check_circle" : "error"}</span>
          <b>{r.ok ? "Connected" : "Failed"}</b>
        </div>
        {r.url && (
          <div>
            <div className="muted small">URL</div>
            <div className="remote-check-url">{r.url}</div>
          </div>
        )}
        {r.title && (
          <div>
            <div className="muted small">Title</div>
            <div>{r.title}</div>
          </div>
        )}
        {r.error && <div className="remote-check-error">{r.error}</div>}
        {r.screenshot && (
          <div>
            <div className="muted small">Screenshot</div>
            <img
              className="remote-check-shot"
              src={`data:image/jpeg;base64,${r.screenshot}`}
              alt="Remote browser screenshot"
            />
          </div>
        )}
      </div>
    </Dialog>
  );
}

export function ProxyModal() {
  const s = useShellStore();
  if (!s.showProxyModal) return null;
  const d = s.proxyDraft ?? EMPTY_PROXY_DRAFT;
  const set = (field: keyof typeof d) => (e: { target: { value: string } }) =>
    s.patch({ proxyDraft: { ...useShellStore.getState().proxyDraft, [field]: e.target.value } });
  const close = () => s.patch({ showProxyModal: false });
  const editing = s.editingProxy !== null;
  const disabled = s.savingProxy || d.name.trim() === "" || d.server.trim() === "";
  return (
    <Dialog
      title={editing ? "Edit Proxy" : "Add Proxy"}
      onClose={close}
      className="proxy-modal"
      footer={
        <>
          <button
            type="button"
            className="btn btn-create-profile"
            disabled={disabled}
            onClick={() => void ctl.handleSaveProxyModal()}
          >
            {s.savingProxy ? "Saving..." : editing ? "Save Changes" : "Add Proxy"}
          </button>
          <button type="button" className="btn btn-secondary" onClick={close}>
            Cancel
          </button>
        </>
      }
    >
      <label className="modal-label">
        <span className="modal-label-text">
          Name <span className="required">*</span>
        </span>
        <input
          className="modal-input"
          name="proxy-name"
          autoFocus
          placeholder="VD: US Proxy 1"
          value={d.name}
          onChange={set("name")}
        />
      </label>
      <label className="modal-label">
        Protocol
        <select className="modal-input" name="proxy-protocol" value={d.protocol} onChange={set("protocol")}>
          <option value="http">HTTP</option>
          <option value="https">HTTPS</option>
          <option value="socks5">SOCKS5</option>
        </select>
      </label>
      <label className="modal-label">
        <span className="modal-label-text">
          Server <span className="required">*</span>
        </span>
        <input
          className="modal-input"
          name="proxy-server"
          placeholder="proxy.example.com:8080"
          value={d.server}
          onChange={set("server")}
        />
        <span className="modal-hint">Format: host:port</span>
      </label>
      <label className="modal-label">
        <span className="modal-label-text">
          Username <span className="optional">(optional)</span>
        </span>
        <input
          className="modal-input"
          name="proxy-username"
          placeholder="username"
          value={d.username}
          onChange={set("username")}
        />
      </label>
      <label className="modal-label">
        <span className="modal-label-text">
          Password <span className="optional">(optional)</span>
        </span>
        <input
          className="modal-input"
          name="proxy-password"
          type="password"
          placeholder="password"
          value={d.password}
          onChange={set("password")}
        />
      </label>
      <label className="modal-label">
        <span className="modal-label-text">
          Notes <span className="optional">(optional)</span>
        </span>
        <input
          className="modal-input"
          name="proxy-notes"
          placeholder="VD: US residential"
          value={d.notes}
          onChange={set("notes")}
        />
      </label>
    </Dialog>
  );
}

export function DeleteProxyConfirm() {
  const s = useShellStore();
  if (s.confirmDeleteProxyId === null) return null;
  const id = s.confirmDeleteProxyId;
  const close = () => s.patch({ confirmDeleteProxyId: null });
  return (
    <Dialog
      title="Delete Proxy"
      onClose={close}
      footer={
        <>
          <button
            type="button"
            className="btn btn-create-profile btn-delete-proxy"
            onClick={() => void ctl.handleDeleteProxy(id)}
          >
            Delete
          </button>
          <button type="button" className="btn btn-secondary" onClick={close}>
            Cancel
          </button>
        </>
      }
    >
      <p>
        Are you sure you want to delete proxy <b>{s.confirmDeleteProxyName}</b>?
      </p>
      <p className="muted" style={{ fontSize: "0.85em" }}>
        Profiles using this proxy will have their proxy cleared.
      </p>
    </Dialog>
  );
}

/** Every dialog of the profiles and proxies screens; the shell mounts them at all times. */
export function ProfileDialogs() {
  return (
    <>
      <CreateProfileModal />
      <DeleteProfileConfirm />
      <RemoteBrowserCheckModal />
      <ProxyModal />
      <DeleteProxyConfirm />
    </>
  );
}
