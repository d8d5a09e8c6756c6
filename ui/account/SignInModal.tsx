// The sign-in dialog: e-mail sign-in, registration, password reset and Google through the system browser.
import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { errorText, subscribe } from "../shell/bridge";
import { storeCommands } from "../shell/commands";
import { useT } from "../shell/i18n/locale";
import { completeSignIn, signInFormError, SIGN_IN_POLL_MS, useSignInModalStore, type AuthMode } from "./signIn";
import "./account.css";

export function SignInModal() {
  const t = useT();
  const isOpen = useSignInModalStore((s) => s.isOpen);
  const close = useSignInModalStore((s) => s.close);
  const [mode, setMode] = useState<AuthMode>("login");
  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");
  const [name, setName] = useState("");
  const [confirm, setConfirm] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [waitingGoogle, setWaitingGoogle] = useState(false);
  const [resetSent, setResetSent] = useState(false);
  const emailRef = useRef<HTMLInputElement>(null);

  // The password never outlives the dialog's opening.
  const forgetSecrets = () => {
    setPassword("");
    setConfirm("");
  };

  useEffect(() => {
    if (!isOpen) {
      forgetSecrets();
      return;
    }
    emailRef.current?.focus();
    let stopped = false;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const check = async () => {
      const done = await completeSignIn();
      if (!done && !stopped) timer = setTimeout(() => void check(), SIGN_IN_POLL_MS);
    };
    void check();
    const onKey = (e: globalThis.KeyboardEvent) => {
      if (e.key === "Escape") useSignInModalStore.getState().close();
    };
    window.addEventListener("keydown", onKey);
    return () => {
      stopped = true;
      clearTimeout(timer);
      window.removeEventListener("keydown", onKey);
    };
  }, [isOpen]);

  useEffect(() => {
    if (!isOpen) return;
    const endComplete = subscribe("zodedaz-login-complete", () => {
      setWaitingGoogle(false);
      void completeSignIn();
    });
    const endError = subscribe<unknown>("zodedaz-login-error", (e) => {
      setWaitingGoogle(false);
      setError(t("auth.error", { message: typeof e.payload === "string" ? e.payload : errorText(e.payload) }));
    });
    return () => {
      endComplete();
      endError();
    };
  }, [isOpen, t]);

  useEffect(
    () =>
      subscribe("zodedaz-logout-complete", () => {
        setEmail("");
        setPassword("");
        setName("");
        setConfirm("");
        setError(null);
        setMode("login");
        setResetSent(false);
      }),
    [],
  );

  function switchMode(next: AuthMode) {
    setMode(next);
    setPassword("");
    setConfirm("");
    setName("");
    setError(null);
    setResetSent(false);
  }

  async function submit() {
    if (busy) return;
    const problem = signInFormError(mode, { email, password, confirm });
    if (problem) {
      setError(t(problem));
      return;
    }
    setBusy(true);
    setError(null);
    try {
      if (mode === "login") {
        await storeCommands.loginEmail(email.trim(), password);
        await completeSignIn();
      } else if (mode === "register") {
        await storeCommands.registerEmail(email.trim(), password, name.trim() || null);
        await completeSignIn();
      } else {
        await storeCommands.requestPasswordReset(email.trim());
        setResetSent(true);
      }
    } catch (e) {
      const key = mode === "login" ? "auth.error" : mode === "register" ? "auth.registerError" : "auth.forgotError";
      setError(t(key, { message: errorText(e) }));
    } finally {
      setBusy(false);
    }
  }

  async function google() {
    setError(null);
    setWaitingGoogle(true);
    try {
      await storeCommands.loginGoogleStart();
    } catch (e) {
      setWaitingGoogle(false);
      setError(t("auth.error", { message: errorText(e) }));
    }
  }

  if (!isOpen) return null;
  const onEnter = (e: KeyboardEvent) => {
    if (e.key === "Enter") void submit();
  };
  const titles = {
    login: ["auth.title", "auth.subtitle", "auth.submit", "auth.submitting"],
    register: ["auth.registerTitle", "auth.registerSubtitle", "auth.registerSubmit", "auth.registerSubmitting"],
    forgot: ["auth.forgotTitle", "auth.forgotSubtitle", "auth.forgotSubmit", "auth.forgotSubmitting"],
  }[mode];
  return (
    <div className="auth-gate" role="dialog" aria-modal="true" aria-label={t(titles[0])}>
      <div className="auth-gate-overlay" onClick={close} />
      <div className="auth-gate-content">
        <div className="auth-gate-card">
          <button type="button" className="auth-gate-close" aria-label={t("auth.close")} onClick={close}>
            <span className="material-symbols-outlined">close</span>
          </button>
          <div className="auth-gate-brand">
            <span className="material-symbols-outlined">hive</span>
            <span>Zodedaz</span>
          </div>
          <h2 className="auth-gate-title">{t(titles[0])}</h2>
          <p className="auth-gate-subtitle">{t(titles[1])}</p>
          {mode === "forgot" && resetSent ? (
            <div className="auth-gate-success">{t("auth.forgotSuccess")}</div>
          ) : (
            <div className="auth-gate-field-group">
              {mode === "register" && (
                <label className="auth-gate-field">
                  <span>{t("auth.nameLabel")}</span>
                  <input
                    className="input"
                    name="name"
                    placeholder={t("auth.namePlaceholder")}
                    value={name}
                    onChange={(e) => setName(e.target.value)}
                    onKeyDown={onEnter}
                  />
                </label>
              )}
              <label className="auth-gate-field">
                <span>{t("auth.emailLabel")}</span>
                <input
                  ref={emailRef}
                  className="input"
                  type="email"
                  name="email"
                  placeholder={t("auth.emailPlaceholder")}
                  value={email}
                  onChange={(e) => setEmail(e.target.value)}
                  onKeyDown={onEnter}
                />
              </label>
              {mode !== "forgot" && (
                <label className="auth-gate-field">
                  <span>{t("auth.passwordLabel")}</span>
                  <input
                    className="input"
                    type="password"
                    name="password"
                    placeholder="••••••••"
                    value={password}
                    onChange={(e) => setPassword(e.target.value)}
                    onKeyDown={onEnter}
                  />
                </label>
              )}
              {mode === "login" && (
                <button
                  type="button"
                  className="auth-gate-forgot-link"
                  disabled={busy}
                  onClick={() => switchMode("forgot")}
                >
                  {t("auth.forgotPasswordLink")}
                </button>
              )}
              {mode === "register" && (
                <label className="auth-gate-field">
                  <span>{t("auth.confirmPasswordLabel")}</span>
                  <input
                    className="input"
                    type="password"
                    name="confirm"
                    placeholder="••••••••"
                    value={confirm}
                    onChange={(e) => setConfirm(e.target.value)}
                    onKeyDown={onEnter}
                  />
                </label>
              )}
              {error !== null && <div className="auth-gate-error">{error}</div>}
              <button
                type="button"
                className="btn btn-primary auth-gate-submit"
                disabled={busy}
                onClick={() => void submit()}
              >
                {busy ? t(titles[3]) : t(titles[2])}
              </button>
            </div>
          )}
          {mode === "login" && (
            <>
              <div className="auth-gate-divider">
                <span />
                {t("auth.divider")}
                <span />
              </div>
              <button
                type="button"
                className="btn btn-secondary auth-gate-google-btn"
                disabled={waitingGoogle}
                onClick={() => void google()}
              >
                <span className="material-symbols-outlined">public</span>
                {waitingGoogle ? t("auth.googleOpening") : t("auth.googleButton")}
              </button>
              {waitingGoogle && <p className="auth-gate-google-hint">{t("auth.googleWaiting")}</p>}
            </>
          )}
          <button
            type="button"
            className="auth-gate-switch"
            disabled={busy}
            onClick={() => switchMode(mode === "login" ? "register" : "login")}
          >
            {t(
              mode === "forgot"
                ? "auth.backToLogin"
                : mode === "login"
                  ? "auth.switchToRegister"
                  : "auth.switchToLogin",
            )}
          </button>
        </div>
      </div>
    </div>
  );
}
