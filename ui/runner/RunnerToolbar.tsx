// The runner's toolbar: back, run all, stop, reset, the screenshot switch and the run's status pill.
import { useRunnerStore } from "./useRunnerStore";
import { runnerStore, type RunStatus } from "./runnerStore";

export const RUN_STATUS_PILLS: Readonly<Record<RunStatus, { label: string; icon: string }>> = {
  idle: { label: "Idle", icon: "radio_button_unchecked" },
  running: { label: "Running", icon: "sync" },
  done: { label: "Done", icon: "check_circle" },
  error: { label: "Error", icon: "error" },
};

export interface RunnerToolbarProps {
  onRunAll: () => void;
  onStop: () => void;
  onReset: () => void;
  onBack?: () => void;
  onShowInputs?: () => void;
  inputPanelOpen?: boolean;
}

const Icon = ({ name }: { name: string }) => <span className="material-symbols-outlined">{name}</span>;

export function RunnerToolbar({
  onRunAll,
  onStop,
  onReset,
  onBack,
  onShowInputs,
  inputPanelOpen = false,
}: RunnerToolbarProps) {
  const running = useRunnerStore((s) => s.running);
  const status = useRunnerStore((s) => s.status);
  const showScreenshots = useRunnerStore((s) => s.showScreenshots);
  const pill = RUN_STATUS_PILLS[status] ?? RUN_STATUS_PILLS.idle;
  return (
    <div className="runner-toolbar">
      {onBack && (
        <>
          <button type="button" className="runner-btn" title="Back to flow list" disabled={running} onClick={onBack}>
            <Icon name="arrow_back" />
            Flows
          </button>
          <span className="runner-toolbar-sep" />
        </>
      )}
      <button
        type="button"
        className={`runner-btn primary${onShowInputs && inputPanelOpen ? " runner-btn-active" : ""}`}
        title={onShowInputs ? "Edit inputs & run" : "Run all nodes"}
        disabled={running}
        onClick={onShowInputs ?? onRunAll}
      >
        <Icon name="play_arrow" />
        Run all
      </button>
      <button type="button" className="runner-btn danger" title="Stop execution" disabled={!running} onClick={onStop}>
        <Icon name="stop" />
        Stop
      </button>
      <span className="runner-toolbar-sep" />
      <button type="button" className="runner-btn" title="Reset all node states" onClick={onReset}>
        <Icon name="refresh" />
        Reset
      </button>
      <button
        type="button"
        className={`runner-btn${showScreenshots ? " runner-btn-active" : ""}`}
        title={showScreenshots ? "Hide screenshots" : "Show screenshots"}
        onClick={() => runnerStore.getState().setShowScreenshots(!showScreenshots)}
      >
        <Icon name="screenshot_monitor" />
        {showScreenshots ? "Hide SS" : "Show SS"}
      </button>
      <span className="runner-toolbar-gap" />
      <span className={`runner-status-pill is-${status}`}>
        <span className="material-symbols-outlined">{pill.icon}</span>
        {pill.label}
      </span>
    </div>
  );
}
