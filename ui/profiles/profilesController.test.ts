import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installFakeBridge, removeFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { resetShellForTest, useShellStore, type ShellData } from "../shell/shellState";
import { resetToastsForTest, useToastStore } from "../shell/toast";
import * as c from "./profilesController";

const P1 = { id: "p1", name: "One", proxyId: "x1" };
const P2 = { id: "p2", name: "Two", proxyId: "x1" };
const X1 = { id: "x1", name: "US", server: "h:1", protocol: "http" };

let bridge: FakeBridge;
beforeEach(() => {
  resetShellForTest();
  resetToastsForTest();
  bridge = installFakeBridge({
    list_profiles: [P1, P2],
    get_active_profile_id: "p1",
    get_profiles_base_dir: "/base",
    get_headless_mode: true,
    get_auto_start_enabled: false,
    list_proxies: [X1],
    list_open_browsers: [{ profileId: "p2", headless: true, tabs: 2, busy: 1 }],
    open_remote_profile_browser: "p1",
    close_profile_browser: null,
    delete_profile: null,
    delete_proxy: null,
    update_profile: (a: Record<string, unknown>) => ({
      ...P1,
      ...a,
      proxyId: a.proxyId === "" ? undefined : (a.proxyId ?? P1.proxyId),
    }),
    set_profile_headless_override: (a: Record<string, unknown>) => ({ ...P1, headlessOverride: a.headlessOverride }),
    create_profile: (a: Record<string, unknown>) => ({ id: "p3", name: a.name, proxyId: a.proxyId }),
    create_proxy: (a: Record<string, unknown>) => ({ id: "x2", ...a }),
    update_proxy: (a: Record<string, unknown>) => ({ ...a }),
    check_remote_profile_browser: { ok: true, url: "https://a.test/" },
  });
});
afterEach(() => removeFakeBridge());

const state = () => useShellStore.getState();
const seed = (s: Partial<ShellData>) =>
  useShellStore.setState({ profiles: [P1, P2], proxies: [X1], activeProfileId: "p1", ...s });
const errors = () => useToastStore.getState().toasts.map((t) => t.detail);

describe("profiles controller: command and state change", () => {
  it.each<
    [string, Partial<ShellData>, () => Promise<void>, string, Record<string, unknown> | undefined, Partial<ShellData>]
  >([
    [
      "delete the active profile",
      {},
      () => c.handleDeleteProfile("p1"),
      "delete_profile",
      { id: "p1" },
      { profiles: [P2], activeProfileId: null },
    ],
    [
      "rename",
      {},
      () => c.handleRenameProfile("p1", "New"),
      "update_profile",
      { id: "p1", name: "New" },
      { profiles: [{ ...P1, name: "New" }, P2] },
    ],
    [
      "choose no proxy",
      { editingProxyId: "p1", editingProxyValue: "" },
      () => c.handleSaveProxy("p1"),
      "update_profile",
      { id: "p1", proxyId: "" },
      { profiles: [{ ...P1, proxyId: undefined }, P2], editingProxyId: null },
    ],
    [
      "headless override",
      {},
      () => c.handleSetProfileHeadlessOverride("p1", null),
      "set_profile_headless_override",
      { id: "p1", headlessOverride: null },
      { profiles: [{ ...P1, headlessOverride: null }, P2] },
    ],
    [
      "delete a proxy two profiles use",
      { newProfileProxyId: "x1", confirmDeleteProxyId: "x1" },
      () => c.handleDeleteProxy("x1"),
      "delete_proxy",
      { id: "x1" },
      {
        proxies: [],
        profiles: [
          { ...P1, proxyId: null },
          { ...P2, proxyId: null },
        ],
        newProfileProxyId: "",
        confirmDeleteProxyId: null,
      },
    ],
    [
      "stop a browser by the profile id",
      { openBrowsers: ["p1"] },
      () => c.handleStopProfile("p1"),
      "close_profile_browser",
      { sessionId: "p1" },
      { openBrowsers: ["p2"], status: { ok: true, message: "Browser stopped." } },
    ],
    [
      "open a browser, then the worker's view wins",
      { activeProfileId: null },
      () => c.handleOpenRemoteBrowser("p1"),
      "open_remote_profile_browser",
      { id: "p1" },
      { activeProfileId: "p1", openingRemoteId: null, openBrowsers: ["p2"] },
    ],
    [
      "create a profile with the chosen proxy",
      { showCreateModal: true, newProfileName: "  Shop  ", newProfileProxyId: "x1" },
      c.handleCreateProfile,
      "create_profile",
      {
        name: "Shop",
        proxy: null,
        proxyId: "x1",
        browserType: "cloak",
        remoteApiUrl: null,
        remoteProfileId: null,
        locale: "en-US",
      },
      { showCreateModal: false, newProfileName: "", newProfileProxyId: "", creatingProfile: false },
    ],
    [
      "a proxy made while the create dialog is open becomes its choice",
      {
        showCreateModal: true,
        showProxyModal: true,
        proxyDraft: { name: "EU", server: "e:2", protocol: "socks5", username: "", password: "", notes: "" },
      },
      c.handleSaveProxyModal,
      "create_proxy",
      { name: "EU", server: "e:2", username: null, password: null, protocol: "socks5", notes: null },
      { newProfileProxyId: "x2", showProxyModal: false, savingProxy: false },
    ],
    [
      "an edited proxy sends emptied fields as empty texts",
      {
        editingProxy: X1,
        showProxyModal: true,
        proxyDraft: { name: "US", server: "h:1", protocol: "http", username: "", password: "", notes: "" },
      },
      c.handleSaveProxyModal,
      "update_proxy",
      { id: "x1", name: "US", server: "h:1", username: "", password: "", protocol: "http", notes: "" },
      { editingProxy: null, showProxyModal: false },
    ],
  ])("%s", async (_name, before, op, cmd, args, after) => {
    seed(before);
    await op();
    expect(bridge.callsOf(cmd)).toEqual(args === undefined ? [] : [args]);
    expect(state()).toMatchObject(after);
    expect(errors()).toEqual([]);
  });

  it("loadProfiles stops at the failing step with one error toast", async () => {
    bridge.failures.set("get_headless_mode", "Failed to lock settings");
    await c.loadProfiles();
    expect(state()).toMatchObject({
      profiles: [P1, P2],
      activeProfileId: "p1",
      profilesBaseDir: "/base",
      globalHeadless: false,
      autoStartEnabled: true,
      proxies: [],
    });
    expect(bridge.callsOf("get_auto_start_enabled")).toEqual([]);
    expect(errors()).toEqual(["Failed to lock settings"]);
  });

  it("failures: a failed create keeps the dialog, a failed remote check becomes its result, a failed refresh keeps the last list", async () => {
    seed({ showCreateModal: true, newProfileName: "A", openBrowsers: ["p1"] });
    bridge.failures.set("create_profile", "Profile name cannot be empty");
    bridge.failures.set("check_remote_profile_browser", "no browser");
    bridge.failures.set("list_open_browsers", "down");
    await c.handleCreateProfile();
    await c.handleCheckRemoteBrowser("p1");
    await c.refreshOpenBrowsers();
    expect(state()).toMatchObject({
      showCreateModal: true,
      newProfileName: "A",
      creatingProfile: false,
      checkingRemoteId: null,
      openBrowsers: ["p1"],
    });
    expect(state().remoteCheckResult).toEqual({ ok: false, error: "no browser" });
    expect(errors()).toEqual(["Profile name cannot be empty"]);
  });

  it("a failed proxy delete still closes the confirmation and keeps the proxy; a blank name creates nothing", async () => {
    seed({ confirmDeleteProxyId: "x1", newProfileName: "   " });
    bridge.failures.set("delete_proxy", "busy");
    await c.handleDeleteProxy("x1");
    await c.handleCreateProfile();
    expect(state()).toMatchObject({ confirmDeleteProxyId: null, proxies: [X1] });
    expect(bridge.callsOf("create_profile")).toEqual([]);
  });
});
