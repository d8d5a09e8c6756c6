// The page's runner wiring: the store, the run commands over the bridge and the live event subscription.
import { invoke, listenNow } from "../shell/bridge";
import { runnerStore } from "./runnerStore";
import { createRunnerApi } from "./runnerApi";
import { handleRunnerEvent, runStreams } from "./runEvents";
import type { RunControlContext } from "./runControls";
import { useToastStore } from "../shell/toast";

export const runnerApi = createRunnerApi((cmd, args) => invoke(cmd, args ?? {}));

/** The context the run controls of the page work in. */
export const runnerContext: RunControlContext = {
  store: runnerStore,
  api: runnerApi,
  streams: runStreams,
  notify: (text) => useToastStore.getState().push("error", "The worker refused to run the node", text),
};

let installed = false;

/**
 * Subscribes the store to `runner-event` for the rest of the page's life (idempotent). Events keep being applied
 * while another screen is shown, so a run that ends meanwhile does not stay "running".
 */
export function installRunnerEvents(): void {
  if (installed) return;
  installed = true;
  listenNow("runner-event", (e) => handleRunnerEvent(runnerStore, e.payload));
}
