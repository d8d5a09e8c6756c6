// The run's "Login Required" and "Paused" dialogs; neither closes from its overlay.
import { useState, type ReactNode } from "react";
import { useRunnerStore } from "./useRunnerStore";
import { confirmHumanPause, confirmLogin, stopRun, type RunControlContext } from "./runControls";
import { runnerContext } from "./runnerRuntime";
import "./runnerControls.css";

interface DialogProps {
  title: string;
  children: ReactNode;
  button: string;
  onPress: () => Promise<boolean>;
  /** The run's Stop, offered in the dialog because the overlay covers the toolbar. */
  onStop: () => Promise<void>;
}

function Dialog({ title, children, button, onPress, onStop }: DialogProps) {
  const [busy, setBusy] = useState(false);
  const press = async () => {
    setBusy(true);
    try {
      await onPress();
    } finally {
      setBusy(false);
    }
  };
  return (
    <div className="runner-dialog-overlay">
      <div className="runner-dialog" role="dialog" aria-label={title}>
        <div className="runner-dialog-title">{title}</div>
        <div className="runner-dialog-body">{children}</div>
        <div className="runner-dialog-actions">
          <button
            type="button"
            className="runner-btn danger"
            title="Stop execution"
            disabled={busy}
            onClick={() => void onStop()}
          >
            <span className="material-symbols-outlined">stop</span>
            Stop
          </button>
          <button type="button" className="runner-btn primary" disabled={busy} onClick={() => void press()}>
            {button}
          </button>
        </div>
      </div>
    </div>
  );
}

/** Shows the login dialog while the store's loginModal is set, and the pause dialog while a pause message is. */
export function RunDialogs({ ctx = runnerContext }: { ctx?: RunControlContext }) {
  const login = useRunnerStore((s) => s.loginModal);
  const pause = useRunnerStore((s) => s.humanPauseMessage);
  const stop = () => stopRun(ctx);
  return (
    <>
      {login && (
        <Dialog title="Login Required" button="Done — Continue" onPress={() => confirmLogin(ctx)} onStop={stop}>
          {login.platform && <strong>{login.platform}: </strong>}
          {login.message || "Please log in to continue."}
        </Dialog>
      )}
      {pause !== null && (
        <Dialog title="Paused" button="Continue" onPress={() => confirmHumanPause(ctx)} onStop={stop}>
          {pause}
        </Dialog>
      )}
    </>
  );
}
