// The run's "Login Required" and "Paused" dialogs; neither closes from its overlay.
import { useState, type ReactNode } from 'react';
import { useRunnerStore } from './useRunnerStore';
import { confirmHumanPause, confirmLogin, type RunControlContext } from './runControls';
import { runnerContext } from './runnerRuntime';

function Dialog({ title, children, button, onPress }: { title: string; children: ReactNode; button: string; onPress: () => Promise<boolean> }) {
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
  return (
    <>
      {login && (
        <Dialog title="Login Required" button="Done — Continue" onPress={() => confirmLogin(ctx)}>
          {login.platform && <strong>{login.platform}: </strong>}
          {login.message || 'Please log in to continue.'}
        </Dialog>
      )}
      {pause !== null && (
        <Dialog title="Paused" button="Continue" onPress={() => confirmHumanPause(ctx)}>
          {pause}
        </Dialog>
      )}
    </>
  );
}
