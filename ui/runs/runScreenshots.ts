// Screenshots of a recorded run, fetched one after the other into local object URLs that are all released again.
import { useEffect, useState } from "react";
import { getWorkerBaseUrl, workerAuthHeaders } from "../shell/workerClient";
import { WORKER_ROUTES } from "../shell/workerRoutes";

export interface ShotLoaderDeps {
  baseUrl: () => Promise<string>;
  headers: () => Promise<Record<string, string>>;
  fetch: (url: string, init: RequestInit) => Promise<Response>;
  createObjectURL: (blob: Blob) => string;
  revokeObjectURL: (url: string) => void;
}

export const browserShotDeps = (): ShotLoaderDeps => ({
  baseUrl: getWorkerBaseUrl,
  headers: workerAuthHeaders,
  fetch: (url, init) => fetch(url, init),
  createObjectURL: (blob) => URL.createObjectURL(blob),
  revokeObjectURL: (url) => URL.revokeObjectURL(url),
});

/**
 * Fetches each (key, file) in order, without a time limit or retry; a failure skips that key. The whole map is
 * handed to `onDone` at once. The returned function stops the loop and releases every URL it made.
 */
export function loadRunScreenshots(
  runId: string,
  shotNames: Readonly<Record<string, string>>,
  deps: ShotLoaderDeps,
  onDone: (urls: Record<string, string>) => void,
): () => void {
  const made: string[] = [];
  let stopped = false;
  const entries = Object.entries(shotNames);
  const run = async () => {
    if (entries.length === 0) {
      onDone({});
      return;
    }
    const base = await deps.baseUrl();
    const headers = await deps.headers();
    const urls: Record<string, string> = {};
    for (const [key, file] of entries) {
      if (stopped) return;
      try {
        const response = await deps.fetch(base + WORKER_ROUTES.executionShot(runId, file), { headers });
        if (!response.ok) continue;
        const blob = await response.blob();
        if (stopped) return;
        const url = deps.createObjectURL(blob);
        made.push(url);
        urls[key] = url;
      } catch {
        // a screenshot that cannot be fetched is left out
      }
    }
    if (!stopped) onDone(urls);
  };
  void run().catch(() => undefined);
  return () => {
    stopped = true;
    for (const url of made.splice(0)) deps.revokeObjectURL(url);
  };
}

// One set for every caller, so that the default does not change between renders.
const defaultShotDeps = browserShotDeps();

/** State key → object URL of the run's screenshots; empty until all are fetched. */
export function useRunScreenshots(
  runId: string,
  shotNames: Readonly<Record<string, string>>,
  deps: ShotLoaderDeps = defaultShotDeps,
): Record<string, string> {
  const [urls, setUrls] = useState<Record<string, string>>({});
  useEffect(() => {
    setUrls({});
    return loadRunScreenshots(runId, shotNames, deps, setUrls);
  }, [runId, shotNames, deps]);
  return urls;
}
