// What the shell does unasked: start-up loads, the operations it hands to screens, the automatic cover.
import { errorText } from "./bridge";
import { loadProfiles, loadProfileSettings, refreshOpenBrowsers } from "../profiles/profilesController";

// The profile loads belong to the profiles controller; the shell starts them.
export { loadProfiles, loadProfileSettings, refreshOpenBrowsers };
import { commands } from "./commands";
import { COVER_MARKER, parentFolderOf } from "./shellHelpers";
import { useShellStore } from "./shellState";
import { workerGet, workerPost } from "./workerClient";
import { refreshLibraryItems, reloadLibraryAfterOutputChange } from "./libraryLoads";
import { WORKER_ROUTES } from "./workerRoutes";

// The library loads live beside the shell, which the profiles controller imports them from too.
export { refreshLibraryItems, reloadLibraryAfterOutputChange };

export const OPEN_BROWSERS_INTERVAL_MS = 5000;

const shell = () => useShellStore.getState();
const reportError = (e: unknown) => shell().setError(e);

export async function loadWorkflows(): Promise<void> {
  try {
    shell().patch({ workflows: await commands.listWorkflows() });
  } catch (e) {
    reportError(e);
  }
}

export async function loadRestApiInfo(): Promise<void> {
  try {
    shell().patch({ restApiInfo: await commands.getRestApiInfo() });
  } catch (e) {
    reportError(e);
  }
}

export async function loadQueueSnapshot(): Promise<void> {
  try {
    shell().patch({ queueSnapshot: await commands.getQueueSnapshot() });
  } catch (e) {
    reportError(e);
  }
}

/** The flow list; anything but a list, or a failure, leaves it empty without a word. */
export async function loadFlowFiles(): Promise<void> {
  try {
    const answer = await commands.listFlowFiles();
    shell().patch({ flowFiles: Array.isArray(answer) ? answer : [] });
  } catch {
    shell().patch({ flowFiles: [] });
  }
}

/** The start-up loads, each started without waiting for the one before. */
export function startShellLoads(): void {
  void loadProfileSettings();
  void refreshLibraryItems();
  void loadProfiles();
  void loadWorkflows();
  void loadRestApiInfo();
  void loadQueueSnapshot();
  void loadFlowFiles();
}

export async function openImageFolder(filePath?: string | null): Promise<void> {
  const folder = (filePath ? parentFolderOf(filePath) : null) ?? shell().profileSettings?.effectiveOutputDir ?? null;
  if (!folder) {
    reportError("No image folder available to open yet.");
    return;
  }
  try {
    await commands.openFolderPath(folder);
  } catch (e) {
    reportError(`Cannot open folder: ${errorText(e)}`);
  }
}

/** Keeps the back end's active profile in step with the window's. */
export function syncActiveProfile(id: string | null): void {
  if (id === null || id === undefined) return;
  commands.setActiveProfile(id).catch(() => undefined);
}

// Flows that have had an automatic cover tried since the page loaded.
const coveredFlows = new Set<string>();

/** Gives a flow without a cover the last screenshot of a run of it that finished well; one try per page life. */
export async function autoCoverFromRun(flowId: string, runId: string): Promise<void> {
  if (coveredFlows.has(flowId)) return;
  const flow = shell().flowFiles.find((f) => f.id === flowId);
  if (!flow || flow.coverImage) return;
  coveredFlows.add(flowId);
  try {
    await workerPost(WORKER_ROUTES.promoteCover(runId), { flow_id: flowId, which: "last" });
    const loaded = await commands.loadFlowFile(flowId);
    await commands.saveFlowMeta({
      flowId,
      title: loaded?.title ?? null,
      description: loaded?.description ?? null,
      tags: loaded?.tags ?? [],
      coverImage: COVER_MARKER,
    });
    await loadFlowFiles();
  } catch {
    // Silent: the flow keeps having no cover until the user sets one.
  }
}

/** The API screen's hand-over: fetch the flow from the worker and show it on the runner screen. */
export async function openFlowFromApi(flowId: string): Promise<void> {
  try {
    const flow = await workerGet(WORKER_ROUTES.flow(flowId));
    shell().patch({ runnerFlowJson: flow });
  } catch {
    // A failed fetch leaves the runner's flow as it was.
  }
  shell().patch({ activeNav: "runner" });
}

/** The brand button: ask for the worker's status; anything but a running worker opens the settings. */
export async function checkWorkerStatus(): Promise<void> {
  try {
    const status = await commands.workerStatus();
    shell().patch({ status });
    if (!status.ok) shell().patch({ activeNav: "settings" });
  } catch {
    shell().patch({ status: null, activeNav: "settings" });
  }
}

export function resetStartupForTest(): void {
  coveredFlows.clear();
}
