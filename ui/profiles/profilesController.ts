// The profiles controller: the window's one owner of the profile, proxy and open-browser commands and of the settings
// beside them. Its state lives in the shell store; each operation brings the lists in line with the command's answer.
import { errorText } from "../shell/bridge";
import { commands } from "../shell/commands";
import type { ProfileEntry, ProxyEntry } from "../shell/records";
import { EMPTY_PROXY_DRAFT, useShellStore } from "../shell/shellState";
import { reloadLibraryAfterOutputChange } from "../shell/libraryLoads";

export const PROFILE_BROWSER_TYPE = "cloak";
export const PROFILE_LOCALE = "en-US";

const shell = () => useShellStore.getState();
const patch = (changes: Parameters<ReturnType<typeof shell>["patch"]>[0]) => shell().patch(changes);
const report = (e: unknown) => shell().setError(errorText(e));
const clearError = () => patch({ error: "" });
const replaceProfile = (answer: ProfileEntry) =>
  patch({ profiles: shell().profiles.map((p) => (p.id === answer.id ? answer : p)) });

/** One folder from the shell's folder dialog, or null when cancelled or several came back. */
async function pickFolder(title: string): Promise<string | null> {
  const answer = await commands.openDialog({ title, multiple: false, directory: true });
  return typeof answer === "string" && answer !== "" ? answer : null;
}

export async function loadProfileSettings(): Promise<void> {
  try {
    patch({ profileSettings: await commands.getProfileSettings() });
  } catch (e) {
    report(e);
  }
}

/** The profile data, one command after the other, each stored before the next; the first failure ends the chain. */
export async function loadProfiles(): Promise<void> {
  try {
    patch({ profiles: await commands.listProfiles() });
    patch({ activeProfileId: await commands.getActiveProfileId() });
    patch({ profilesBaseDir: await commands.getProfilesBaseDir() });
    patch({ globalHeadless: await commands.getHeadlessMode() });
    patch({ autoStartEnabled: await commands.getAutoStartEnabled() });
    patch({ proxies: await commands.listProxies() });
  } catch (e) {
    report(e);
  }
}

export async function refreshOpenBrowsers(): Promise<void> {
  try {
    const infos = await commands.listOpenBrowsers();
    patch({ openBrowserInfos: infos, openBrowsers: [...new Set(infos.map((i) => i.profileId))] });
  } catch {
    // silent: the last known open browsers stay
  }
}

export async function handleOpenRemoteBrowser(id: string): Promise<void> {
  clearError();
  patch({ openingRemoteId: id });
  try {
    await commands.openRemoteProfileBrowser(id);
    patch({ openBrowsers: [...new Set([...shell().openBrowsers, id])], activeProfileId: id });
  } catch (e) {
    report(e);
  } finally {
    patch({ openingRemoteId: null });
    await refreshOpenBrowsers();
  }
}

export async function handleStopProfile(id: string): Promise<void> {
  clearError();
  try {
    await commands.closeProfileBrowser(id);
    patch({
      openBrowsers: shell().openBrowsers.filter((x) => x !== id),
      status: { ok: true, message: "Browser stopped." },
    });
  } catch (e) {
    report(e);
  } finally {
    await refreshOpenBrowsers();
  }
}

export async function handleCheckRemoteBrowser(id: string): Promise<void> {
  clearError();
  patch({ checkingRemoteId: id, remoteCheckResult: null });
  try {
    patch({ remoteCheckResult: await commands.checkRemoteProfileBrowser(id) });
  } catch (e) {
    patch({ remoteCheckResult: { ok: false, error: errorText(e) } });
  } finally {
    patch({ checkingRemoteId: null });
  }
}

export async function handleCreateProfile(): Promise<void> {
  const { newProfileName, newProfileProxyId, creatingProfile } = shell();
  const name = newProfileName.trim();
  if (name === "" || creatingProfile) return;
  patch({ creatingProfile: true, error: "" });
  try {
    const created = await commands.createProfile({
      name,
      proxy: null,
      proxyId: newProfileProxyId || null,
      browserType: PROFILE_BROWSER_TYPE,
      remoteApiUrl: null,
      remoteProfileId: null,
      locale: PROFILE_LOCALE,
    });
    patch({
      profiles: [...shell().profiles, created],
      showCreateModal: false,
      newProfileName: "",
      newProfileProxyId: "",
    });
  } catch (e) {
    report(e);
  } finally {
    patch({ creatingProfile: false });
  }
}

export async function handleDeleteProfile(id: string): Promise<void> {
  clearError();
  try {
    await commands.deleteProfile(id);
    const s = shell();
    patch({
      profiles: s.profiles.filter((p) => p.id !== id),
      activeProfileId: s.activeProfileId === id ? null : s.activeProfileId,
    });
  } catch (e) {
    report(e);
  }
}

export async function handleRenameProfile(id: string, name: string): Promise<void> {
  clearError();
  try {
    replaceProfile(await commands.renameProfile(id, name));
  } catch (e) {
    report(e);
  }
}

/** Saves the inline proxy choice; the empty choice removes the profile's saved proxy. */
export async function handleSaveProxy(id: string): Promise<void> {
  clearError();
  try {
    replaceProfile(await commands.setProfileProxyId(id, shell().editingProxyValue));
    patch({ editingProxyId: null, editingProxyValue: "" });
  } catch (e) {
    report(e);
  }
}

export async function handleSetProfileHeadlessOverride(id: string, value: boolean | null): Promise<void> {
  clearError();
  try {
    replaceProfile(await commands.setProfileHeadlessOverride(id, value));
  } catch (e) {
    report(e);
  }
}

export async function handleSaveProxyModal(): Promise<void> {
  const { proxyDraft: d, editingProxy, savingProxy } = shell();
  if (d.name.trim() === "" || d.server.trim() === "" || savingProxy) return;
  patch({ savingProxy: true, error: "" });
  try {
    if (editingProxy) {
      const saved = await commands.updateProxy({
        id: editingProxy.id,
        name: d.name,
        server: d.server,
        username: d.username,
        password: d.password,
        protocol: d.protocol,
        notes: d.notes,
      });
      patch({ proxies: shell().proxies.map((p) => (p.id === saved.id ? saved : p)) });
    } else {
      const saved = await commands.createProxy({
        name: d.name,
        server: d.server,
        username: d.username || null,
        password: d.password || null,
        protocol: d.protocol,
        notes: d.notes || null,
      });
      patch({ proxies: [...shell().proxies, saved] });
      if (shell().showCreateModal) patch({ newProfileProxyId: saved.id });
    }
    patch({ showProxyModal: false, editingProxy: null, proxyDraft: EMPTY_PROXY_DRAFT });
  } catch (e) {
    report(e);
  } finally {
    patch({ savingProxy: false });
  }
}

export async function handleDeleteProxy(id: string): Promise<void> {
  clearError();
  try {
    await commands.deleteProxy(id);
    const s = shell();
    patch({
      proxies: s.proxies.filter((p) => p.id !== id),
      profiles: s.profiles.map((p) => (p.proxyId === id ? { ...p, proxyId: null } : p)),
      newProfileProxyId: s.newProfileProxyId === id ? "" : s.newProfileProxyId,
    });
  } catch (e) {
    report(e);
  } finally {
    patch({ confirmDeleteProxyId: null });
  }
}

export async function handleSetProfilesBaseDir(): Promise<void> {
  clearError();
  try {
    const path = await pickFolder("Select profiles folder");
    if (path === null) return;
    patch({ profilesBaseDir: await commands.setProfilesBaseDir(path) });
  } catch (e) {
    report(e);
  }
}

export async function handleSetGlobalHeadless(headless: boolean): Promise<void> {
  clearError();
  try {
    await commands.setHeadlessMode(headless);
    patch({ globalHeadless: headless });
  } catch (e) {
    report(e);
  }
}

export async function handleSetAutoStart(enabled: boolean): Promise<void> {
  clearError();
  try {
    await commands.setAutoStartEnabled(enabled);
    patch({ autoStartEnabled: enabled });
  } catch (e) {
    report(e);
  }
}

export async function chooseOutputDir(): Promise<void> {
  clearError();
  try {
    const folder = await pickFolder("Select output folder");
    if (folder === null) return;
    patch({ profileSettings: await commands.setOutputDir(folder) });
    await reloadLibraryAfterOutputChange();
  } catch (e) {
    report(e);
  }
}

export async function resetOutputDir(): Promise<void> {
  clearError();
  try {
    patch({ profileSettings: await commands.setOutputDir(null) });
    await reloadLibraryAfterOutputChange();
  } catch (e) {
    report(e);
  }
}

/** Opens the proxy dialog for a new proxy, or for a saved one with its values. */
export function openProxyDialog(proxy: ProxyEntry | null): void {
  patch({
    editingProxy: proxy,
    proxyDraft: proxy
      ? {
          name: proxy.name,
          server: proxy.server,
          username: proxy.username ?? "",
          password: proxy.password ?? "",
          protocol: proxy.protocol ?? "http",
          notes: proxy.notes ?? "",
        }
      : EMPTY_PROXY_DRAFT,
    showProxyModal: true,
  });
}
