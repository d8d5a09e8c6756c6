import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { installFakeBridge, removeFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { resetSignInForTest, useSignInModalStore } from "../account/signIn";
import { useLocaleStore } from "../shell/i18n/locale";
import type { InstalledStoreFlow, StoreFlowDetail, StoreFlowSummary } from "../shell/records";
import { resetToastsForTest, useToastStore } from "../shell/toast";
import {
  filterStoreFlows,
  refreshStoreCatalog,
  resetStoreCatalogForTest,
  STORE_RESTORED_KEY,
  storeBadges,
  storeInstallStatus,
  useStoreCatalogStore,
} from "./catalogStore";
import { checkFlowUpdates, filterSecurityWarnings, resetFlowUpdatesForTest, useFlowUpdatesStore } from "./flowUpdates";
import { StoreFlowDetailPanel } from "./StoreFlowDetailPanel";
import { StorePage } from "./StorePage";
import { StoreUpdatesReview } from "./StoreUpdatesReview";

const summary = (slug: string, latest: string, extra: Partial<StoreFlowSummary> = {}): StoreFlowSummary => ({
  slug,
  name: slug,
  category: "data",
  latest_version: latest,
  ...extra,
});
const inst = (slug: string, version: string, locally_modified = false): InstalledStoreFlow => ({
  slug,
  flow_id: slug,
  version,
  locally_modified,
});
const deferred = <T,>() => {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
};

const toastTitles = () => useToastStore.getState().toasts.map((t) => t.title);

let bridge: FakeBridge;
beforeEach(() => {
  useLocaleStore.setState({ locale: "en" });
  resetStoreCatalogForTest();
  resetFlowUpdatesForTest();
  resetToastsForTest();
  resetSignInForTest();
  bridge = installFakeBridge({ get_account_profile: { id: "u1", email: "a@b.c", name: "A" } });
});
afterEach(() => {
  cleanup();
  removeFakeBridge();
  vi.restoreAllMocks();
});

describe("install status and card badges", () => {
  test.each([
    ["not installed", [], "none", []],
    ["current", [inst("f", "1.2.0")], "installed", ["installed"]],
    ["current, modified", [inst("f", "1.2.0", true)], "modified", ["modified"]],
    ["older", [inst("f", "1.1.0")], "outdated", ["outdated"]],
    ["1.2 against 1.2.0 compares as text", [inst("f", "1.2")], "outdated", ["outdated"]],
    [
      "older and modified: both badges, status outdated",
      [inst("f", "1.0.0", true)],
      "outdated",
      ["outdated", "modified"],
    ],
    ["another slug installed", [inst("g", "1.2.0")], "none", []],
  ])("%s", (_name, installed, status, badges) => {
    const flow = summary("f", "1.2.0");
    expect(storeInstallStatus(flow, installed)).toBe(status);
    expect(storeBadges(flow, installed)).toEqual(badges);
  });
});

test("filtering: trimmed case-blind search over name and description, category, catalogue order", () => {
  const flows = [
    summary("a", "1", { name: "Gmail Cleaner", description: "Archive mail", category: "data" }),
    summary("b", "1", { name: "Poster", description: null, category: "social" }),
    summary("c", "1", { name: "Reader", description: "Reads gmail labels", category: "social" }),
  ];
  const slugs = (search: string, cat: string | null) => filterStoreFlows(flows, search, cat).map((f) => f.slug);
  expect(slugs("  GMAIL ", null)).toEqual(["a", "c"]);
  expect(slugs("gmail", "social")).toEqual(["c"]);
  expect(slugs("poster", null)).toEqual(["b"]);
  expect(slugs("", "social")).toEqual(["b", "c"]);
  expect(slugs("nothing", null)).toEqual([]);
});

test("the security filter keeps only codes beginning with SEC_, case-sensitive, in order", () => {
  const w = (code: string) => ({ code, message: code });
  expect(
    filterSecurityWarnings([w("SEC_A"), w("sec_b"), w("XSEC_C"), w("NET_D"), w("SEC_E")]).map((x) => x.code),
  ).toEqual(["SEC_A", "SEC_E"]);
  expect(filterSecurityWarnings(undefined)).toEqual([]);
});

describe("catalogue refresh", () => {
  test("a failure keeps the lists, sets the error and rejects; the screen keeps the old cards", async () => {
    bridge.answers.set("store_list_flows", [summary("a", "1.0")]);
    bridge.answers.set("store_installed", []);
    render(<StorePage />);
    await screen.findByText("a");
    bridge.answers.delete("store_installed");
    bridge.failures.set("store_installed", "Chưa đăng nhập.");
    await expect(refreshStoreCatalog()).rejects.toBe("Chưa đăng nhập.");
    await screen.findByText("Chưa đăng nhập.");
    expect(screen.getByText("a")).toBeTruthy();
    expect(useStoreCatalogStore.getState().loading).toBe(false);
    expect(screen.queryByText("Loading…")).toBeNull();
  });

  test("first load shows the loading line; overlapping refreshes: the first to finish clears loading, the last wins", async () => {
    const first = deferred<StoreFlowSummary[]>();
    const second = deferred<StoreFlowSummary[]>();
    const queue = [first, second];
    bridge.answers.set("store_list_flows", () => queue.shift()!.promise);
    bridge.answers.set("store_installed", []);
    render(<StorePage />);
    expect(screen.getByText("Loading…")).toBeTruthy();
    const p2 = refreshStoreCatalog();
    await act(async () => second.resolve([summary("new", "1")]));
    await p2;
    expect(useStoreCatalogStore.getState().loading).toBe(false);
    await act(async () => first.resolve([summary("old", "1")]));
    await waitFor(() => expect(useStoreCatalogStore.getState().flows.map((f) => f.slug)).toEqual(["old"]));
  });
});

const DETAIL: StoreFlowDetail = {
  slug: "f",
  name: "Flow F",
  versions: [
    { version: "2.0.0", changelog: "new", published_at: "2025-02-01" },
    { version: "1.0.0", changelog: "", published_at: "2025-01-01" },
  ],
};

function renderPanel(detail: StoreFlowDetail = DETAIL) {
  const onInstalledChanged = vi.fn(async () => {});
  const onRefreshDetail = vi.fn(async () => {});
  render(
    <StoreFlowDetailPanel
      slug="f"
      detail={detail}
      loading={false}
      error={null}
      onClose={() => {}}
      onRefreshDetail={onRefreshDetail}
      onInstalledChanged={onInstalledChanged}
    />,
  );
  return { onInstalledChanged, onRefreshDetail };
}
const installButton = () => document.querySelector(".store-install-btn") as HTMLButtonElement;

describe("the panel's install button", () => {
  type Case = [
    string,
    InstalledStoreFlow[],
    unknown,
    string,
    boolean,
    "install" | "overwrite" | "secConfirm" | "none",
    boolean?,
  ];
  // name, installed list, preview answer (a string fails), label, disabled, outcome, overwrite sent
  const cases: Case[] = [
    ["not installed", [], [], "Install", false, "install", false],
    ["outdated, clean preview", [inst("f", "1.0.0")], [], "Update", false, "install", true],
    [
      "outdated, only non-SEC findings",
      [inst("f", "1.0.0")],
      [{ code: "NET_X", message: "net" }],
      "Update",
      false,
      "install",
      true,
    ],
    [
      "outdated, SEC finding",
      [inst("f", "1.0.0")],
      [{ code: "SEC_SCRIPT", message: "runs script" }],
      "Update",
      false,
      "secConfirm",
    ],
    ["outdated, preview could not run", [inst("f", "1.0.0")], "worker down", "Update", false, "secConfirm"],
    ["outdated and modified, clean preview", [inst("f", "1.0.0", true)], [], "Update", false, "overwrite"],
    ["current", [inst("f", "2.0.0")], [], "Installed", true, "none"],
    // Changed on this machine: the store's copy stays reachable through the overwrite dialog.
    ["current and modified", [inst("f", "2.0.0", true)], [], "Update", false, "overwrite"],
  ];
  test.each(cases)("%s", async (_n, installed, preview, label, disabled, outcome, overwrite) => {
    useStoreCatalogStore.setState({ installed });
    bridge.answers.set("store_list_backups", []);
    if (typeof preview === "string") bridge.failures.set("store_preview_update", preview);
    else bridge.answers.set("store_preview_update", preview);
    bridge.answers.set("store_install_flow", { ...inst("f", "2.0.0"), warnings: [] });
    renderPanel();
    expect(installButton().textContent).toBe(label);
    expect(installButton().disabled).toBe(disabled);
    const modified = installed.some((i) => i.locally_modified);
    expect(document.querySelector(".store-modified-chip")?.textContent ?? null).toBe(
      modified ? "Modified locally" : null,
    );
    if (disabled) return;
    fireEvent.click(installButton());
    if (outcome === "install") {
      await waitFor(() =>
        expect(bridge.callsOf("store_install_flow")).toEqual([{ slug: "f", version: "2.0.0", overwrite }]),
      );
      await waitFor(() => expect(toastTitles()).toContain("Flow installed."));
      return;
    }
    if (outcome === "none") throw new Error("an enabled install button must lead somewhere");
    const dialogTitle = {
      overwrite: "Flow modified on this machine",
      secConfirm: /Security warning|could not be checked/,
    }[outcome];
    await screen.findByText(dialogTitle);
    expect(bridge.callsOf("store_install_flow")).toEqual([]);
    if (typeof preview === "string") expect(screen.getByText(/worker down/)).toBeTruthy();
  });

  test("findings of the background preview appear in the open overwrite dialog; Overwrite installs over it", async () => {
    useStoreCatalogStore.setState({ installed: [inst("f", "1.0.0", true)] });
    bridge.answers.set("store_list_backups", []);
    const preview = deferred<unknown>();
    bridge.answers.set("store_preview_update", () => preview.promise);
    bridge.answers.set("store_install_flow", inst("f", "2.0.0"));
    const { onInstalledChanged, onRefreshDetail } = renderPanel();
    fireEvent.click(installButton());
    await screen.findByText("Flow modified on this machine");
    await act(async () =>
      preview.resolve([
        { code: "SEC_COOKIES", message: "reads cookies" },
        { code: "X", message: "hidden" },
      ]),
    );
    expect(screen.getByText("reads cookies")).toBeTruthy();
    expect(screen.queryByText("hidden")).toBeNull();
    fireEvent.click(screen.getByText("Overwrite"));
    await waitFor(() =>
      expect(bridge.callsOf("store_install_flow")).toEqual([{ slug: "f", version: "2.0.0", overwrite: true }]),
    );
    await waitFor(() => expect(onRefreshDetail).toHaveBeenCalled());
    expect(onInstalledChanged).toHaveBeenCalled();
    expect(screen.queryByText("Flow modified on this machine")).toBeNull();
  });

  test("Save as my own copy: a failed copy installs nothing; a copy is followed by the overwrite", async () => {
    useStoreCatalogStore.setState({ installed: [inst("f", "1.0.0", true)] });
    bridge.answers.set("store_list_backups", []);
    bridge.answers.set("store_preview_update", []);
    bridge.answers.set("store_install_flow", inst("f", "2.0.0"));
    bridge.failures.set("duplicate_flow_file", "disk full");
    renderPanel();
    fireEvent.click(installButton());
    fireEvent.click(await screen.findByText("Save as my own copy"));
    await waitFor(() => expect(useToastStore.getState().toasts.map((t) => t.detail)).toContain("disk full"));
    expect(bridge.callsOf("store_install_flow")).toEqual([]);
    bridge.failures.delete("duplicate_flow_file");
    bridge.answers.set("duplicate_flow_file", "f-copy");
    fireEvent.click(screen.getByText("Save as my own copy"));
    await waitFor(() =>
      expect(bridge.callsOf("store_install_flow")).toEqual([{ slug: "f", version: "2.0.0", overwrite: true }]),
    );
    expect(useToastStore.getState().toasts.map((t) => t.title)).toContain("Saved as your own copy “f-copy”.");
  });

  test("a detail without versions installs the back end's latest and then counts as current", async () => {
    bridge.answers.set("store_install_flow", inst("f", "3.0.0"));
    renderPanel({ slug: "f", name: "F", versions: [] });
    fireEvent.click(installButton());
    await waitFor(() =>
      expect(bridge.callsOf("store_install_flow")).toEqual([{ slug: "f", version: null, overwrite: false }]),
    );
    cleanup();
    useStoreCatalogStore.setState({ installed: [inst("f", "3.0.0")] });
    bridge.answers.set("store_list_backups", []);
    renderPanel({ slug: "f", name: "F", versions: [] });
    expect(installButton().textContent).toBe("Installed");
    expect(installButton().disabled).toBe(true);
  });

  test("signed out: the click opens sign-in, and a successful sign-in repeats it", async () => {
    bridge.failures.set("get_account_profile", "Chưa đăng nhập.");
    bridge.answers.set("store_install_flow", inst("f", "2.0.0"));
    renderPanel();
    fireEvent.click(installButton());
    await waitFor(() => expect(useSignInModalStore.getState().isOpen).toBe(true));
    expect(bridge.callsOf("store_install_flow")).toEqual([]);
    bridge.failures.delete("get_account_profile");
    await act(async () => useSignInModalStore.getState().onSuccess?.());
    await waitFor(() =>
      expect(bridge.callsOf("store_install_flow")).toEqual([{ slug: "f", version: "2.0.0", overwrite: false }]),
    );
  });

  test("an install failure shows the text in the panel and a toast", async () => {
    bridge.failures.set("store_install_flow", "Flow đang chạy, đợi lượt chạy xong rồi cập nhật sau.");
    renderPanel();
    fireEvent.click(installButton());
    await screen.findByText("Flow đang chạy, đợi lượt chạy xong rồi cập nhật sau.");
    expect(useToastStore.getState().toasts[0].title).toBe("Failed to install flow.");
  });
});

test("backups load per installed state and again after an install or a restore; restore reloads the installed list", async () => {
  useStoreCatalogStore.setState({ installed: [inst("f", "1.0.0")] });
  bridge.answers.set("store_list_backups", [
    { slug: "f", version: "0.9.0", backed_up_at: 1_700_000_000, path: "/b/f-0.9.0.json" },
  ]);
  bridge.answers.set("store_preview_update", []);
  bridge.answers.set("store_install_flow", inst("f", "2.0.0"));
  bridge.answers.set("store_restore_backup", null);
  const { onInstalledChanged } = renderPanel();
  await screen.findByText("0.9.0");
  fireEvent.click(installButton());
  await waitFor(() => expect(bridge.callsOf("store_install_flow").length).toBe(1));
  act(() => useStoreCatalogStore.setState({ installed: [inst("f", "2.0.0")] }));
  await waitFor(() => expect(toastTitles()).toContain("Flow installed."));
  // the backup the update kept is listed without reopening the panel
  await waitFor(() => expect(bridge.callsOf("store_list_backups").length).toBe(2));
  fireEvent.click(await screen.findByText("Restore"));
  await waitFor(() => expect(toastTitles()).toContain("Backup restored."));
  expect(bridge.callsOf("store_restore_backup")).toEqual([{ slug: "f", backupPath: "/b/f-0.9.0.json" }]);
  expect(onInstalledChanged).toHaveBeenCalledTimes(2);
  await waitFor(() => expect(bridge.callsOf("store_list_backups").length).toBe(3));
});

test("a restored older backup reads as the installed version, offers the update and says it was restored", async () => {
  // the install record keeps 2.0.0; the file now holds the 1.4.2 backup
  useStoreCatalogStore.setState({ installed: [inst("f", "2.0.0")] });
  const detail: StoreFlowDetail = {
    slug: "f",
    name: "F",
    versions: [{ version: "2.0.0", changelog: "", published_at: "" }],
  };
  bridge.answers.set("store_list_backups", [
    { slug: "f", version: "1.4.2", backed_up_at: 1_700_000_000, path: "/b/f--1.4.2--1.json" },
  ]);
  bridge.answers.set("store_restore_backup", null);
  const { onInstalledChanged } = renderPanel(detail);
  onInstalledChanged.mockImplementation(async () => {
    useStoreCatalogStore.setState({ installed: [inst("f", "2.0.0", true)] });
  });
  const label = () => document.querySelector(".store-installed-version")?.textContent;
  await screen.findByText("1.4.2");
  expect([label(), installButton().textContent, installButton().disabled]).toEqual([
    "Installed 2.0.0",
    "Installed",
    true,
  ]);
  fireEvent.click(screen.getByText("Restore"));
  await screen.findByText("Backup restored.", { selector: ".store-restore-done" });
  expect(toastTitles()).toContain("Backup restored.");
  expect([label(), installButton().textContent, installButton().disabled]).toEqual([
    "Installed 1.4.2",
    "Update",
    false,
  ]);
  // kept for a restart; a panel opened again still knows; an install forgets it
  expect(JSON.parse(localStorage.getItem(STORE_RESTORED_KEY)!).state.restored).toEqual({ f: "1.4.2" });
  cleanup();
  bridge.answers.set("store_install_flow", inst("f", "2.0.0"));
  bridge.answers.set("store_preview_update", []);
  const again = renderPanel(detail);
  again.onInstalledChanged.mockImplementation(async () => {
    useStoreCatalogStore.setState({ installed: [inst("f", "2.0.0")] });
  });
  expect(label()).toBe("Installed 1.4.2");
  fireEvent.click(installButton());
  fireEvent.click(await screen.findByText("Overwrite"));
  await waitFor(() => expect(label()).toBe("Installed 2.0.0"));
  expect(useStoreCatalogStore.getState().restored).toEqual({});
  // an install made elsewhere (the updates review) leaves the file as installed: the reload forgets the restore
  act(() => useStoreCatalogStore.getState().setRestored("f", "1.4.2"));
  act(() => useStoreCatalogStore.getState().setInstalled([inst("f", "2.0.0", true), inst("g", "1.0.0")]));
  expect(useStoreCatalogStore.getState().restored).toEqual({ f: "1.4.2" });
  act(() => useStoreCatalogStore.getState().setInstalled([inst("f", "2.0.0")]));
  expect(useStoreCatalogStore.getState().restored).toEqual({});
});

test("Back during an install's reload closes the panel for good; a panel left open shows the new detail", async () => {
  bridge.answers.set("store_list_flows", [summary("f", "2.0.0")]);
  bridge.answers.set("store_get_flow", DETAIL);
  bridge.answers.set("store_list_backups", []);
  bridge.answers.set("store_install_flow", { ...inst("f", "2.0.0"), warnings: [] });
  const installedLists: Array<ReturnType<typeof deferred<InstalledStoreFlow[]>>> = [];
  bridge.answers.set("store_installed", () => {
    const d = deferred<InstalledStoreFlow[]>();
    installedLists.push(d);
    return d.promise;
  });
  render(<StorePage />);
  await act(async () => installedLists.shift()!.resolve([]));
  const overlay = () => document.querySelector(".store-detail-overlay");
  for (const closeDuringReload of [true, false]) {
    fireEvent.click(await screen.findByText("f", { selector: ".store-card-name" }));
    fireEvent.click(await screen.findByText("Install"));
    await waitFor(() => expect(installedLists.length).toBe(1));
    if (closeDuringReload) fireEvent.click(screen.getByText("Back"));
    await act(async () => installedLists.shift()!.resolve([inst("f", "2.0.0")]));
    await waitFor(() => expect(toastTitles()).toContain("Flow installed."));
    if (closeDuringReload) {
      expect(overlay()).toBeNull();
      expect(bridge.callsOf("store_get_flow")).toHaveLength(1);
      act(() => useStoreCatalogStore.setState({ installed: [] }));
    } else {
      await waitFor(() => expect(bridge.callsOf("store_get_flow")).toHaveLength(3));
      await screen.findByText("Installed 2.0.0");
      expect(overlay()).not.toBeNull();
    }
  }
});

describe("updates banner and review", () => {
  const update = (slug: string) => ({ slug, latest_version: "2.0.0", changelog: "", published_at: "2025" });

  test("Apply installs one at a time in order; a busy flow is deferred and stays pending", async () => {
    useFlowUpdatesStore.setState({ updates: [update("a"), update("b"), update("c")] });
    bridge.answers.set("store_preview_update", []);
    let inFlight = 0;
    let maxInFlight = 0;
    bridge.answers.set("store_install_flow", async (args: Record<string, unknown>) => {
      inFlight++;
      maxInFlight = Math.max(maxInFlight, inFlight);
      await new Promise((r) => setTimeout(r, 5));
      inFlight--;
      if (args.slug === "b") throw "Flow đang chạy, đợi lượt chạy xong rồi cập nhật sau.";
      return inst(String(args.slug), "2.0.0");
    });
    const onApplied = vi.fn(async () => {});
    render(<StoreUpdatesReview onApplied={onApplied} />);
    expect(screen.getByText("3 installed flows have an update.")).toBeTruthy();
    fireEvent.click(screen.getByText("Update 3 flows"));
    fireEvent.click(document.querySelector(".store-apply-btn")!);
    await waitFor(() => expect(onApplied).toHaveBeenCalled());
    expect(bridge.callsOf("store_install_flow").map((a) => [a.slug, a.overwrite])).toEqual([
      ["a", true],
      ["b", true],
      ["c", true],
    ]);
    expect(maxInFlight).toBe(1);
    expect(useFlowUpdatesStore.getState().updates.map((u) => u.slug)).toEqual(["b"]);
    expect(screen.getByText("Running — will retry later")).toBeTruthy();
    expect(screen.getByText("1 installed flow has an update.")).toBeTruthy();
    // onApplied runs right after the applying flag is cleared, before that render is committed
    await waitFor(() => expect(document.querySelector(".store-apply-btn")!.textContent).toBe("Update 1 flow"));
  });

  test("another install error is shown on its row", async () => {
    useFlowUpdatesStore.setState({ updates: [update("a")] });
    bridge.answers.set("store_preview_update", []);
    bridge.failures.set("store_install_flow", "Không tải được flow");
    render(<StoreUpdatesReview onApplied={async () => {}} />);
    fireEvent.click(screen.getByText("Update 1 flow"));
    fireEvent.click(document.querySelector(".store-apply-btn")!);
    await screen.findByText("Error: Không tải được flow");
  });

  test("the check runs once at a time and a failure leaves the list", async () => {
    const answer = deferred<unknown>();
    bridge.answers.set("store_check_updates", () => answer.promise);
    const first = checkFlowUpdates();
    await checkFlowUpdates();
    expect(bridge.callsOf("store_check_updates").length).toBe(1);
    answer.resolve([update("a")]);
    await first;
    expect(useFlowUpdatesStore.getState().updates.length).toBe(1);
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    bridge.failures.set("store_check_updates", "Chưa đăng nhập.");
    await checkFlowUpdates();
    expect(warn).toHaveBeenCalledWith("flow update check (silent) failed", "Chưa đăng nhập.");
    expect(useFlowUpdatesStore.getState().updates.length).toBe(1);
  });
});
