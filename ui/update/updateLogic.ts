// The update check (at mount, every 6 hours, and from Settings), the download with its progress, and the restart.
import { useEffect } from "react";
import { errorText, listenNow } from "../shell/bridge";
import { updaterCommands, type DownloadEventMessage, type UpdateInfo } from "../shell/commands";
import { useUpdaterStore } from "./updaterStore";

export const APP_UPDATE_CHECK_INTERVAL_MS = 21_600_000;

export type UpdateCheckAnswer = "busy" | "available" | "up-to-date" | "error";

const INVALID_FEED = "Could not fetch a valid release JSON";
/** The back end's answer in a build made without an update key. */
export const UPDATES_NOT_SET_UP = "Updates are not set up for this build.";
/** The back end's answer in a copy the package manager installed. */
export const INSTALLED_BY_SYSTEM = "This copy was installed as a system package";

let pendingUpdate: UpdateInfo | null = null;
let checkInFlight = false;
let downloadSeq = 0;
let lastFailure: string | null = null;

export function resetUpdateLogicForTest(): void {
  pendingUpdate = null;
  checkInFlight = false;
  lastFailure = null;
}

/** The text of the last check that answered "error", or null. */
export function lastCheckFailure(): string | null {
  return lastFailure;
}

/** A failed check that opens no dialog: a feed that cannot be reached or read, a build without updates, or a copy
 * that updates with its package. */
function isQuietFailure(text: string): boolean {
  return text.includes(INVALID_FEED) || text.includes(UPDATES_NOT_SET_UP) || text.includes(INSTALLED_BY_SYSTEM);
}

export async function checkForAppUpdate(): Promise<UpdateCheckAnswer> {
  const store = useUpdaterStore.getState();
  if (store.status === "downloading" || store.status === "installing" || checkInFlight) return "busy";
  checkInFlight = true;
  lastFailure = null;
  store.setStatus("checking");
  try {
    const update = await updaterCommands.check();
    if (update) {
      pendingUpdate = update;
      useUpdaterStore.getState().setAvailable(update.version, update.body ?? null);
      return "available";
    }
    useUpdaterStore.getState().setStatus("idle");
    return "up-to-date";
  } catch (e) {
    const text = errorText(e);
    lastFailure = text;
    // Only a feed's answer with no newer release is "up to date"; these failures stay off the screen.
    if (isQuietFailure(text)) {
      useUpdaterStore.getState().setStatus("idle");
      return "error";
    }
    useUpdaterStore.getState().setError(text);
    return "error";
  } finally {
    checkInFlight = false;
  }
}

/** The Settings screen's check: offers a put-off version again, and opens no error dialog. */
export async function checkForAppUpdateFromSettings(): Promise<UpdateCheckAnswer> {
  useUpdaterStore.getState().clearDismissed();
  const answer = await checkForAppUpdate();
  if (answer === "error") useUpdaterStore.getState().setStatus("idle");
  return answer;
}

export async function downloadAndInstallUpdate(): Promise<void> {
  const store = useUpdaterStore.getState();
  if (!pendingUpdate) {
    store.setError("No update pending");
    return;
  }
  store.setProgress(null);
  let downloaded = 0;
  let total = 0;
  const eventName = `updater-download-${++downloadSeq}`;
  const stop = listenNow<DownloadEventMessage>(eventName, ({ payload }) => {
    if (!payload || typeof payload !== "object") return;
    if (payload.event === "Started") {
      total = payload.data?.contentLength ?? 0;
    } else if (payload.event === "Progress") {
      downloaded += payload.data?.chunkLength ?? 0;
      useUpdaterStore.getState().setProgress(total > 0 ? Math.round((downloaded / total) * 100) : null);
    }
  });
  try {
    await updaterCommands.downloadAndInstall(eventName);
    useUpdaterStore.getState().setStatus("installing");
    await updaterCommands.restart();
  } catch (e) {
    useUpdaterStore.getState().setError(errorText(e));
  } finally {
    stop();
  }
}

/** The shell's check: once at mount, then every APP_UPDATE_CHECK_INTERVAL_MS while mounted. */
export function useAppUpdateCheck(): void {
  useEffect(() => {
    void checkForAppUpdate();
    const timer = setInterval(() => void checkForAppUpdate(), APP_UPDATE_CHECK_INTERVAL_MS);
    return () => clearInterval(timer);
  }, []);
}
