// The catalogue's dialogs: metadata editor, delete confirmation and "Create workflow with AI".
import { useEffect, useRef, useState } from "react";
import { convertFileSrc, errorText } from "../shell/bridge";
import { useT } from "../shell/i18n/locale";
import { useShellStore } from "../shell/shellState";
import type { LibraryItem } from "../shell/records";
import type { FlowSummary } from "../shell/records";
import { displayName } from "./catalogModel";
import {
  aiPrompt,
  draftFromSummary,
  metaSaveMapping,
  resolveCoverSrc,
  type MetaDraft,
  type MetaSave,
} from "./flowMeta";
import { commands } from "../shell/commands";
import { captureFlowCover, listExecutions, promoteCover } from "./flowsApi";
import { CopyBox, FlowModal, Icon } from "./FlowParts";
import "../runner/runnerControls.css";

const nowSeconds = () => Math.floor(Date.now() / 1000);

export function FlowMetaEditor({
  flow,
  onClose,
  onSaved,
}: {
  flow: FlowSummary;
  onClose: () => void;
  onSaved: (patch: MetaSave["patch"]) => void;
}) {
  const t = useT();
  const [draft, setDraft] = useState<MetaDraft>(() => draftFromSummary(flow));
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [capturing, setCapturing] = useState<"run" | "web" | null>(null);
  const [library, setLibrary] = useState<LibraryItem[] | null>(null);
  const [libraryShown, setLibraryShown] = useState(false);
  const [libraryLoading, setLibraryLoading] = useState(false);
  const alive = useRef(true);
  useEffect(
    () => () => {
      alive.current = false;
    },
    [],
  );
  const patch = (p: Partial<MetaDraft>) => setDraft((d) => ({ ...d, ...p }));

  const capture = async (which: "run" | "web") => {
    setCapturing(which);
    setError(null);
    try {
      let path: string;
      if (which === "run") {
        const runs = await listExecutions({ flowId: flow.id, status: "done", limit: 1 });
        if (runs.length === 0) {
          if (alive.current) setError("Flow này chưa chạy thành công lần nào để lấy ảnh.");
          return;
        }
        path = (await promoteCover(runs[0].run_id, flow.id)).path;
      } else {
        const profileId = await commands.getActiveProfileId().catch(() => null);
        path = (await captureFlowCover(flow.id, profileId ?? null)).path;
      }
      if (alive.current) patch({ coverPath: path, coverVersion: nowSeconds(), coverAuto: true });
    } catch (e) {
      if (alive.current) setError(errorText(e));
    } finally {
      if (alive.current) setCapturing(null);
    }
  };

  const chooseFromLibrary = async () => {
    if (library !== null) {
      setLibraryShown(true);
      return;
    }
    setLibraryLoading(true);
    let images: LibraryItem[] = [];
    try {
      const list = await commands.listLibraryItems();
      images = (Array.isArray(list) ? list : []).filter((i) => i.mediaType === "image");
    } catch {
      images = [];
    }
    if (!alive.current) return;
    setLibrary(images);
    setLibraryLoading(false);
    setLibraryShown(true);
  };

  const save = async () => {
    setSaving(true);
    setError(null);
    const mapping = metaSaveMapping(flow.id, draft);
    try {
      await commands.saveFlowMeta(mapping.args);
      onSaved(mapping.patch);
      onClose();
    } catch (e) {
      if (alive.current) setError(errorText(e));
    } finally {
      if (alive.current) setSaving(false);
    }
  };

  const apiBaseUrl = useShellStore((s) => s.restApiInfo?.baseUrl);
  const preview = resolveCoverSrc(draft.coverPath, draft.coverVersion, convertFileSrc, apiBaseUrl);
  return (
    <FlowModal
      title={t("wf.card.editInfo")}
      onClose={onClose}
      closeLabel={t("common.close")}
      footer={
        <>
          <button type="button" className="runner-btn" onClick={onClose}>
            Cancel
          </button>
          <button type="button" className="runner-btn primary" disabled={saving} onClick={() => void save()}>
            {saving ? "Saving..." : "Save"}
          </button>
        </>
      }
    >
      <label className="fp-meta-field">
        <span className="fp-meta-label">ID (không sửa được)</span>
        <span className="fp-meta-input fp-meta-id">{flow.id}</span>
      </label>
      <label className="fp-meta-field">
        <span className="fp-meta-label">Tên hiển thị</span>
        <input
          className="fp-meta-input"
          name="title"
          placeholder={flow.id}
          value={draft.title}
          onChange={(e) => patch({ title: e.target.value })}
        />
      </label>
      <label className="fp-meta-field">
        <span className="fp-meta-label">Mô tả</span>
        <textarea
          className="fp-meta-input fp-meta-textarea"
          name="description"
          rows={3}
          placeholder="Workflow này làm gì?"
          value={draft.description}
          onChange={(e) => patch({ description: e.target.value })}
        />
      </label>
      <label className="fp-meta-field">
        <span className="fp-meta-label">Thẻ (cách nhau bằng dấu phẩy)</span>
        <input
          className="fp-meta-input"
          name="tags"
          placeholder="ví dụ: ai, browser, đăng bài"
          value={draft.tagsText}
          onChange={(e) => patch({ tagsText: e.target.value })}
        />
      </label>
      <div className="fp-meta-field">
        <span className="fp-meta-label">Ảnh bìa</span>
        <div className="fp-cover-row">
          {draft.coverPath && preview && <img className="fp-cover-preview" src={preview} alt="" />}
          <div className="fp-cover-actions">
            <button
              type="button"
              className="runner-btn"
              disabled={capturing !== null}
              onClick={() => void capture("run")}
            >
              <Icon name="photo_camera" />
              {capturing ? "Đang lấy…" : "Chụp từ lần chạy gần nhất"}
            </button>
            <button
              type="button"
              className="runner-btn"
              disabled={capturing !== null}
              onClick={() => void capture("web")}
            >
              <Icon name="travel_explore" />
              {capturing ? "Đang chụp…" : "Chụp từ trang web"}
            </button>
            <button
              type="button"
              className="runner-btn"
              disabled={libraryLoading}
              onClick={() => void chooseFromLibrary()}
            >
              <Icon name="photo_library" />
              Chọn từ thư viện
            </button>
            {draft.coverPath && (
              <button
                type="button"
                className="runner-btn fp-cover-clear-btn"
                onClick={() => patch({ coverPath: "", coverAuto: false })}
              >
                <Icon name="close" />
                Xoá bìa
              </button>
            )}
          </div>
        </div>
        {libraryShown && library !== null && (
          <div className="fp-lib-grid">
            {library.length === 0 ? (
              <span className="fp-lib-empty">No images in library</span>
            ) : (
              library.map((item) => (
                <button
                  key={item.path}
                  type="button"
                  className={`fp-lib-item${item.path === draft.coverPath ? " selected" : ""}`}
                  title={item.fileName}
                  onClick={() => {
                    patch({ coverPath: item.path, coverAuto: false, coverVersion: 0 });
                    setLibraryShown(false);
                  }}
                >
                  <img src={convertFileSrc(item.path)} alt="" />
                </button>
              ))
            )}
          </div>
        )}
      </div>
      {error && <div className="fp-meta-error">{error}</div>}
    </FlowModal>
  );
}

export function DeleteFlowDialog({
  flow,
  onCancel,
  onConfirm,
}: {
  flow: FlowSummary;
  onCancel: () => void;
  onConfirm: () => Promise<void>;
}) {
  const t = useT();
  const [busy, setBusy] = useState(false);
  return (
    <FlowModal
      title={t("wf.card.delete")}
      onClose={onCancel}
      closeLabel={t("common.close")}
      footer={
        <>
          <button type="button" className="runner-btn" onClick={onCancel}>
            {t("common.cancel")}
          </button>
          <button
            type="button"
            className="runner-btn danger"
            disabled={busy}
            onClick={() => {
              setBusy(true);
              void onConfirm();
            }}
          >
            {t("common.delete")}
          </button>
        </>
      }
    >
      <p className="fp-delete-text">
        {"Xoá "}
        <b>{`“${displayName(flow)}”`}</b>
        {"?"}
      </p>
      <p className="fp-delete-note">
        File flow bị xoá khỏi đĩa, không khôi phục được. Kết quả đã chạy và file đã tải về vẫn giữ nguyên.
      </p>
    </FlowModal>
  );
}

export function CreateWithAiModal({
  onClose,
  onOpenAgentSettings,
}: {
  onClose: () => void;
  onOpenAgentSettings?: () => void;
}) {
  const t = useT();
  const [loading, setLoading] = useState(true);
  const [enabled, setEnabled] = useState(false);
  const [enabling, setEnabling] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [goal, setGoal] = useState("");
  const goalRef = useRef<HTMLInputElement>(null);

  useEffect(() => {
    let alive = true;
    commands
      .getMcpEnabled()
      .then((on) => alive && setEnabled(!!on))
      .catch((e) => alive && setError(errorText(e)))
      .finally(() => alive && setLoading(false));
    return () => {
      alive = false;
    };
  }, []);
  useEffect(() => {
    if (!loading && enabled) goalRef.current?.focus();
  }, [loading, enabled]);

  const enable = async () => {
    setEnabling(true);
    setError(null);
    try {
      setEnabled(!!(await commands.setMcpEnabled(true)));
    } catch (e) {
      setError(errorText(e));
    } finally {
      setEnabling(false);
    }
  };

  return (
    <FlowModal
      title={t("wf.ai.title")}
      onClose={onClose}
      closeLabel={t("common.close")}
      footer={
        <button type="button" className="runner-btn" onClick={onClose}>
          {t("common.close")}
        </button>
      }
    >
      {loading ? (
        <p className="fp-ai-text">{t("common.loading")}</p>
      ) : !enabled ? (
        <>
          <p className="fp-ai-text">{t("wf.ai.step1.desc")}</p>
          <div className="fp-ai-actions">
            <button type="button" className="runner-btn primary" disabled={enabling} onClick={() => void enable()}>
              {enabling ? t("wf.ai.step1.enabling") : t("wf.ai.step1.enable")}
            </button>
            {onOpenAgentSettings && (
              <button type="button" className="runner-btn" onClick={onOpenAgentSettings}>
                {t("wf.ai.step1.openSettings")}
              </button>
            )}
          </div>
          {error && <div className="fp-meta-error">{error}</div>}
        </>
      ) : (
        <>
          <p className="fp-ai-text">{t("wf.ai.step2.desc")}</p>
          <label className="fp-meta-field">
            <span className="fp-meta-label">{t("wf.ai.step2.goalLabel")}</span>
            <input
              ref={goalRef}
              className="fp-meta-input"
              placeholder={t("wf.ai.step2.goalPlaceholder")}
              value={goal}
              onChange={(e) => setGoal(e.target.value)}
            />
          </label>
          <div className="fp-meta-field">
            <span className="fp-meta-label">{t("wf.ai.step2.promptLabel")}</span>
            <CopyBox text={aiPrompt(goal, t)} />
          </div>
          <p className="fp-ai-hint">{t("wf.ai.step2.hint")}</p>
        </>
      )}
    </FlowModal>
  );
}
