// One store flow: versions, install and update (with the overwrite and security dialogs), backups and restore.
import { useEffect, useRef, useState } from "react";
import { openSignIn, isSignedIn } from "../account/signIn";
import { errorText } from "../shell/bridge";
import { storeCommands } from "../shell/commands";
import { useLocaleStore, useT } from "../shell/i18n/locale";
import type { FlowBackup, FlowWarning, StoreFlowDetail } from "../shell/records";
import { toast } from "../shell/toast";
import { useStoreCatalogStore } from "./catalogStore";
import { filterSecurityWarnings, needsSecurityConfirm, previewSecurity, type PreviewOutcome } from "./flowUpdates";
import { installButton, installFacts, installStep } from "./installDecision";
import { CompactWarnings, SecurityBox } from "./SecurityWarnings";

export interface StoreFlowDetailPanelProps {
  slug: string;
  detail: StoreFlowDetail | null;
  loading: boolean;
  error: string | null;
  onClose: () => void;
  onRefreshDetail: () => Promise<void>;
  onInstalledChanged: () => Promise<void>;
}

type PanelDialog = "overwrite" | "secConfirm" | null;

export function StoreFlowDetailPanel(props: StoreFlowDetailPanelProps) {
  const { slug, detail, loading, error } = props;
  const t = useT();
  const locale = useLocaleStore((s) => s.locale);
  const installedList = useStoreCatalogStore((s) => s.installed);
  const restoredVersion = useStoreCatalogStore((s) => s.restored[slug]);
  const setRestored = useStoreCatalogStore((s) => s.setRestored);
  // The backup restored last in this panel: said beside the backups until the next install or restore.
  const [restoredHere, setRestoredHere] = useState(false);
  const [installing, setInstalling] = useState(false);
  const [installError, setInstallError] = useState<string | null>(null);
  const [installWarnings, setInstallWarnings] = useState<FlowWarning[]>([]);
  const [backups, setBackups] = useState<FlowBackup[] | null>(null);
  const [restoring, setRestoring] = useState<string | null>(null);
  const [preview, setPreview] = useState<PreviewOutcome | null>(null);
  const [previewing, setPreviewing] = useState(false);
  const [copying, setCopying] = useState(false);
  const [dialog, setDialog] = useState<PanelDialog>(null);
  // Counted up after an install or a restore: the backups they keep or take are listed without reopening.
  const [backupsSeen, setBackupsSeen] = useState(0);

  const facts = installFacts(slug, detail, installedList, restoredVersion);
  const button = installButton(facts, installing || previewing);

  // The flow and install state the listed backups belong to.
  const backupsOf = useRef("");
  useEffect(() => {
    // another flow or install state starts unlisted; a reload after an install or a restore keeps the rows shown
    const of = `${slug}\n${facts.installed}`;
    if (backupsOf.current !== of) {
      backupsOf.current = of;
      setBackups(null);
    }
    if (!facts.installed) return;
    let live = true;
    storeCommands
      .storeListBackups(slug)
      .then((list) => live && setBackups(Array.isArray(list) ? list : []))
      .catch(() => live && setBackups([]));
    return () => {
      live = false;
    };
  }, [slug, facts.installed, backupsSeen]);

  async function install(overwrite: boolean): Promise<void> {
    setInstalling(true);
    setInstallError(null);
    try {
      const answer = await storeCommands.storeInstallFlow(slug, facts.latest, overwrite);
      setRestored(slug, null);
      setRestoredHere(false);
      setDialog(null);
      await props.onInstalledChanged();
      const found = filterSecurityWarnings(answer?.warnings);
      setInstallWarnings(found);
      if (found.length > 0) toast.info(t("store.toast.installedWithWarnings"));
      else toast.ok(t("store.toast.installed"));
      setBackupsSeen((n) => n + 1);
      await props.onRefreshDetail();
    } catch (e) {
      const text = errorText(e);
      setInstallError(text);
      toast.error(t("store.toast.installFailed"), text);
    } finally {
      setInstalling(false);
    }
  }

  async function onInstallClick(): Promise<void> {
    if (!(await isSignedIn())) {
      openSignIn(() => void clickRef.current());
      return;
    }
    const step = installStep(facts);
    if (step === "overwrite-dialog") {
      setPreview(null);
      setDialog("overwrite");
      if (facts.latest !== null) void previewSecurity(slug, facts.latest).then(setPreview);
      return;
    }
    if (step === "preview" && facts.latest !== null) {
      setPreviewing(true);
      const outcome = await previewSecurity(slug, facts.latest);
      setPreviewing(false);
      if (needsSecurityConfirm(outcome)) {
        setPreview(outcome);
        setDialog("secConfirm");
        return;
      }
    }
    await install(facts.installed);
  }
  // The follow-up of a sign-in repeats the click with the state of that moment.
  const clickRef = useRef(onInstallClick);
  clickRef.current = onInstallClick;

  async function saveCopy(): Promise<void> {
    setCopying(true);
    try {
      let id: string;
      try {
        id = await storeCommands.duplicateFlowFile(slug);
      } catch (e) {
        toast.error(t("store.saveAsCopy.failed"), errorText(e));
        return;
      }
      toast.ok(t("store.saveAsCopy.saved", { id }));
      await install(true);
    } finally {
      setCopying(false);
    }
  }

  async function restore(b: FlowBackup): Promise<void> {
    setRestoring(b.path);
    setRestoredHere(false);
    try {
      await storeCommands.storeRestoreBackup(slug, b.path);
      setRestored(slug, b.version);
      await props.onInstalledChanged();
      setRestoredHere(true);
      setBackupsSeen((n) => n + 1);
      toast.ok(t("store.backup.restored"));
    } catch (e) {
      toast.error(t("store.backup.restoreFailed"), errorText(e));
    } finally {
      setRestoring(null);
    }
  }

  const busy = installing || copying;
  return (
    <div className="store-detail-overlay" onClick={props.onClose}>
      <div
        className="store-detail"
        role="dialog"
        aria-label={detail?.name ?? slug}
        onClick={(e) => e.stopPropagation()}
      >
        <div className="store-detail-head">
          <button type="button" className="btn btn-ghost btn-sm" onClick={props.onClose}>
            <span className="material-symbols-outlined">arrow_back</span>
            {t("common.back")}
          </button>
          <h2>{detail?.name ?? slug}</h2>
        </div>
        {loading ? (
          <p className="muted">{t("common.loading")}</p>
        ) : error !== null ? (
          <div className="store-error">
            <span>{error}</span>
            <button type="button" className="btn btn-secondary btn-sm" onClick={() => void props.onRefreshDetail()}>
              {t("common.retry")}
            </button>
          </div>
        ) : detail ? (
          <>
            {detail.description ? <p className="store-detail-desc">{detail.description}</p> : null}
            {installWarnings.length > 0 && <SecurityBox warnings={installWarnings} />}
            <div className="store-detail-actions">
              <button
                type="button"
                className="btn btn-primary store-install-btn"
                disabled={button.disabled}
                onClick={() => void onInstallClick()}
              >
                {t(button.labelKey)}
              </button>
              {facts.version !== null ? (
                <span className="store-installed-version">
                  {t("store.installedVersion", { version: facts.version })}
                </span>
              ) : null}
              {facts.installed && facts.modified ? (
                <span className="chip chip-accent store-modified-chip">{t("store.status.modified")}</span>
              ) : null}
            </div>
            {installError !== null && <div className="store-error">{installError}</div>}
            <h3 className="store-versions-title">{t("store.versions")}</h3>
            <div className="store-versions">
              {(detail.versions ?? []).map((v) => (
                <div key={v.version} className="store-version-row">
                  <span className="store-version-tag">{v.version}</span>
                  <span className="store-version-date">{v.published_at}</span>
                  {v.changelog ? <div className="store-version-changelog">{v.changelog}</div> : null}
                </div>
              ))}
            </div>
            {backups !== null && backups.length > 0 && (
              <>
                <h3 className="store-versions-title">{t("store.backup.title")}</h3>
                {restoredHere && (
                  <div className="store-restore-done" role="status">
                    {t("store.backup.restored")}
                  </div>
                )}
                <div className="store-versions store-backups">
                  {backups.map((b) => (
                    <div key={b.path} className="store-version-row store-backup-row">
                      <span className="store-version-tag">{b.version}</span>
                      <span className="store-version-date">
                        {new Date(b.backed_up_at * 1000).toLocaleString(locale)}
                      </span>
                      <button
                        type="button"
                        className="btn btn-secondary btn-sm store-backup-restore-btn"
                        disabled={restoring !== null}
                        onClick={() => void restore(b)}
                      >
                        {restoring === b.path ? t("store.installing") : t("store.backup.restore")}
                      </button>
                    </div>
                  ))}
                </div>
              </>
            )}
          </>
        ) : null}
      </div>
      {dialog === "overwrite" && (
        <div className="store-dialog-overlay" onClick={(e) => e.stopPropagation()}>
          <div className="store-dialog store-overwrite-dialog" role="dialog" aria-modal="true">
            <h3>{t("store.overwrite.title")}</h3>
            <p>{t("store.overwrite.body")}</p>
            <p className="muted">{t("store.overwrite.note")}</p>
            <CompactWarnings warnings={preview?.warnings ?? []} failed={preview?.failed} />
            <div className="store-dialog-actions">
              <button type="button" className="btn btn-ghost" disabled={busy} onClick={() => setDialog(null)}>
                {t("common.cancel")}
              </button>
              <button
                type="button"
                className="btn btn-secondary store-save-copy-btn"
                disabled={busy}
                onClick={() => void saveCopy()}
              >
                {copying ? t("store.installing") : t("store.saveAsCopy.action")}
              </button>
              <button
                type="button"
                className="btn btn-primary store-overwrite-btn"
                disabled={busy}
                onClick={() => void install(true)}
              >
                {installing ? t("store.installing") : t("store.overwrite.confirm")}
              </button>
            </div>
          </div>
        </div>
      )}
      {dialog === "secConfirm" && (
        <div
          className="store-dialog-overlay"
          onClick={(e) => {
            e.stopPropagation();
            if (!installing) setDialog(null);
          }}
        >
          <div
            className="store-dialog store-sec-confirm"
            role="dialog"
            aria-modal="true"
            onClick={(e) => e.stopPropagation()}
          >
            <h3>
              {preview?.failed && (preview?.warnings.length ?? 0) === 0
                ? t("store.secConfirm.checkFailedTitle")
                : t("store.secConfirm.title")}
            </h3>
            <CompactWarnings warnings={preview?.warnings ?? []} failed={preview?.failed} />
            <div className="store-dialog-actions">
              <button type="button" className="btn btn-ghost" disabled={installing} onClick={() => setDialog(null)}>
                {t("common.cancel")}
              </button>
              <button
                type="button"
                className="btn btn-primary store-sec-confirm-btn"
                disabled={installing}
                onClick={() => void install(true)}
              >
                {installing ? t("store.installing") : t("store.update")}
              </button>
            </div>
          </div>
        </div>
      )}
    </div>
  );
}
