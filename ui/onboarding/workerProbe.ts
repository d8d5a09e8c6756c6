// Step 1's wait for the worker: a probe every 2 s until it answers; "failed" once 60 s have passed, probing on.
import { useEffect, useState } from "react";
import { workerAccess } from "../shell/workerClient";
import { WORKER_ROUTES } from "../shell/workerRoutes";

export const WORKER_PROBE_INTERVAL_MS = 2_000;
export const WORKER_PROBE_FAIL_AFTER_MS = 60_000;

export type WorkerProbeState = "checking" | "ready" | "failed";

/** Any 2xx answer of the worker's status route means ready; anything else, or no answer, means not. */
export async function probeWorkerReady(): Promise<boolean> {
  try {
    const { baseUrl, headers } = await workerAccess();
    const reply = await fetch(`${baseUrl}${WORKER_ROUTES.workerStatus}`, { headers });
    return reply.ok;
  } catch {
    return false;
  }
}

export function useWorkerProbe(probe: () => Promise<boolean> = probeWorkerReady): WorkerProbeState {
  const [state, setState] = useState<WorkerProbeState>("checking");
  useEffect(() => {
    const shownAt = Date.now();
    let stopped = false;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const run = async () => {
      const ready = await probe();
      if (stopped) return;
      if (ready) {
        setState("ready");
        return;
      }
      if (Date.now() - shownAt >= WORKER_PROBE_FAIL_AFTER_MS) setState("failed");
      timer = setTimeout(() => void run(), WORKER_PROBE_INTERVAL_MS);
    };
    void run();
    return () => {
      stopped = true;
      clearTimeout(timer);
    };
  }, [probe]);
  return state;
}
