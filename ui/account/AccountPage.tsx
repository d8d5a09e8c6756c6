// The Account screen: the signed-in account with its name, a password-change e-mail and sign-out.
import { useEffect, useRef, useState } from "react";
import { emit, errorText, subscribe } from "../shell/bridge";
import { storeCommands } from "../shell/commands";
import { useT } from "../shell/i18n/locale";
import type { AccountProfile } from "../shell/records";
import { hashHue } from "../flows/catalogModel";
import { accountIdentity, accountInitials, NOT_SIGNED_IN, openSignIn } from "./signIn";
import "../settings/settingsGroups.css";
import "./account.css";

type ResetState = "idle" | "sending" | "sent" | "error";

export function AccountPage() {
  const t = useT();
  const [loading, setLoading] = useState(true);
  const [signedIn, setSignedIn] = useState(false);
  const [profile, setProfile] = useState<AccountProfile | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [editedName, setEditedName] = useState("");
  const [savingName, setSavingName] = useState(false);
  const [nameMessage, setNameMessage] = useState<{ kind: "ok" | "err"; text: string } | null>(null);
  const [resetState, setResetState] = useState<ResetState>("idle");
  const [resetError, setResetError] = useState<string | null>(null);
  const [signingOut, setSigningOut] = useState(false);
  const [signOutError, setSignOutError] = useState<string | null>(null);
  const [reload, setReload] = useState(0);
  const bump = () => setReload((n) => n + 1);
  // The account the messages below were written for; another account (or none) starts without them.
  const shownAccount = useRef<string | null | undefined>(undefined);
  const accountIs = (identity: string | null) => {
    if (shownAccount.current === identity) return;
    shownAccount.current = identity;
    setNameMessage(null);
    setResetState("idle");
    setResetError(null);
    setSignOutError(null);
  };

  useEffect(() => {
    let live = true;
    storeCommands.getAccountProfile().then(
      (p) => {
        if (!live) return;
        accountIs(accountIdentity(p));
        setSignedIn(true);
        setProfile(p);
        setEditedName(p.name ?? "");
        setLoadError(null);
        setLoading(false);
      },
      (e) => {
        if (!live) return;
        const text = errorText(e);
        if (text === NOT_SIGNED_IN) {
          accountIs(null);
          setSignedIn(false);
          setProfile(null);
          setLoadError(null);
        } else {
          setSignedIn(true);
          setProfile(null);
          setLoadError(t("settings.account.profileLoadError", { message: text }));
        }
        setLoading(false);
      },
    );
    return () => {
      live = false;
    };
    // a change of language does not load the account again
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [reload]);

  useEffect(() => subscribe("zodedaz-login-complete", bump), []);

  async function saveName() {
    setSavingName(true);
    setNameMessage(null);
    try {
      const p = await storeCommands.updateAccountName(editedName.trim());
      setProfile(p);
      setEditedName(p.name ?? "");
      setNameMessage({ kind: "ok", text: t("settings.account.nameSaved") });
    } catch (e) {
      setNameMessage({ kind: "err", text: t("settings.account.nameSaveError", { message: errorText(e) }) });
    } finally {
      setSavingName(false);
    }
  }

  async function changePassword() {
    if (!profile?.email) return;
    setResetState("sending");
    setResetError(null);
    try {
      await storeCommands.requestPasswordReset(profile.email);
      setResetState("sent");
    } catch (e) {
      setResetError(t("settings.account.changePasswordError", { message: errorText(e) }));
      setResetState("error");
    }
  }

  async function signOut() {
    setSigningOut(true);
    setSignOutError(null);
    try {
      await storeCommands.logout();
      await emit("zodedaz-logout-complete");
      accountIs(null);
      setProfile(null);
      bump();
    } catch (e) {
      setSignOutError(t("auth.error", { message: errorText(e) }));
    } finally {
      setSigningOut(false);
    }
  }

  if (loading) {
    return (
      <div className="settings-tab-body">
        <div className="account-hero">
          <div className="account-card account-card-hero">{t("common.loading")}</div>
        </div>
      </div>
    );
  }
  if (!signedIn) {
    return (
      <div className="settings-tab-body">
        <div className="settings-group">
          <div className="account-card">
            <div className="account-card-body">
              <span className="account-signed-out-tile">
                <span className="material-symbols-outlined">person_off</span>
              </span>
              <span>{t("settings.account.notLoggedIn")}</span>
            </div>
          </div>
          <div className="account-cta-row">
            <button type="button" className="btn btn-primary account-login-btn" onClick={() => openSignIn(bump)}>
              <span className="material-symbols-outlined">login</span>
              {t("settings.account.loginCta")}
            </button>
          </div>
        </div>
      </div>
    );
  }
  const savedName = profile?.name ?? "";
  const hue = profile ? hashHue(profile.id || profile.email) : 0;
  return (
    <div className="settings-tab-body">
      <div className="account-hero">
        <div className="account-card account-card-hero">
          {profile && (
            <div className="account-hero-row">
              <span className="account-avatar" style={{ background: `hsl(${hue}, 62%, 42%)` }}>
                {accountInitials(profile.name, profile.email)}
              </span>
              <span className="account-hero-name">{profile.name || profile.email}</span>
            </div>
          )}
        </div>
        {signOutError !== null && <div className="auth-gate-error">{signOutError}</div>}
      </div>
      <div className="settings-group">
        <div className="section-label">{t("settings.account.profileLabel")}</div>
        <label className="account-field">
          <span className="field-label">{t("settings.account.emailFieldLabel")}</span>
          <input className="input" type="email" value={profile?.email ?? ""} disabled readOnly />
        </label>
        <label className="field-label" htmlFor="account-name">
          {t("settings.account.nameFieldLabel")}
        </label>
        <div className="account-name-row">
          <input
            id="account-name"
            className="input"
            placeholder={t("settings.account.namePlaceholder")}
            value={editedName}
            disabled={!profile || savingName}
            onChange={(e) => {
              setEditedName(e.target.value);
              setNameMessage(null);
            }}
          />
          <button
            type="button"
            className="btn btn-secondary btn-sm account-save-btn"
            disabled={!profile || savingName || editedName.trim() === savedName}
            onClick={() => void saveName()}
          >
            {savingName ? t("settings.account.saving") : t("settings.account.save")}
          </button>
        </div>
        {loadError !== null && <div className="auth-gate-error">{loadError}</div>}
        {nameMessage && <div className={`small account-name-message ${nameMessage.kind}`}>{nameMessage.text}</div>}
        <div className="divider" />
        <div className="account-security-row">
          <div>
            <div className="account-security-label">{t("settings.account.securityLabel")}</div>
            <div className="muted small">{t("settings.account.changePasswordHint")}</div>
          </div>
          <button
            type="button"
            className="btn btn-secondary account-password-btn"
            disabled={!profile || resetState === "sending"}
            onClick={() => void changePassword()}
          >
            <span className="material-symbols-outlined">lock_reset</span>
            {resetState === "sending"
              ? t("settings.account.changePasswordSending")
              : t("settings.account.changePassword")}
          </button>
        </div>
        {resetState === "sent" && (
          <div className="small account-name-message ok">
            {t("settings.account.changePasswordSent", { email: profile?.email ?? "" })}
          </div>
        )}
        {resetState === "error" && resetError !== null && <div className="auth-gate-error">{resetError}</div>}
      </div>
      <div className="account-logout-row">
        <button
          type="button"
          className="btn btn-ghost btn-sm account-logout-btn"
          disabled={signingOut || loading}
          onClick={() => void signOut()}
        >
          <span className="material-symbols-outlined">logout</span>
          {signingOut ? t("settings.account.loggingOut") : t("settings.account.logout")}
        </button>
      </div>
    </div>
  );
}
