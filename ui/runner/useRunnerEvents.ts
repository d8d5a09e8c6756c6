// The runner screen's event subscription.
import { useEffect } from "react";
import { installRunnerEvents } from "./runnerRuntime";

/** Makes sure `runner-event` reaches the runner store; the subscription then lasts as long as the page. */
export function useRunnerEvents(): void {
  useEffect(() => {
    installRunnerEvents();
  }, []);
}
