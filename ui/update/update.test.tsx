import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, expect, test } from "vitest";
import { installFakeBridge, removeFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { useLocaleStore } from "../shell/i18n/locale";
import { UpdateDialog } from "./UpdateDialog";
import { VersionGroup } from "./VersionGroup";
import {
  checkForAppUpdate,
  checkForAppUpdateFromSettings,
  downloadAndInstallUpdate,
  resetUpdateLogicForTest,
} from "./updateLogic";
import { resetUpdaterForTest, useUpdaterStore } from "./updaterStore";

const CHECK = "plugin:updater|check";
const INSTALL = "plugin:updater|download_and_install";
const RESTART = "plugin:process|restart";

let bridge: FakeBridge;
beforeEach(() => {
  useLocaleStore.setState({ locale: "en" });
  resetUpdaterForTest();
  resetUpdateLogicForTest();
  bridge = installFakeBridge({ [CHECK]: null, [RESTART]: null, "plugin:app|version": "9.8.7" });
});
afterEach(() => {
  cleanup();
  removeFakeBridge();
});

const offer = (version: string, body: string | null = null) => bridge.answers.set(CHECK, { version, body });
const dialog = () => document.querySelector(".update-box");

/** A command answer the test settles itself. */
function deferred() {
  let resolve!: (v: unknown) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise((res, rej) => ((resolve = res), (reject = rej)));
  return { promise, resolve, reject };
}

test("check answers and the status they leave", async () => {
  const cases: Array<{ name: string; set: () => void; answer: string; status: string; error?: string }> = [
    { name: "nothing newer", set: () => bridge.answers.set(CHECK, null), answer: "up-to-date", status: "idle" },
    { name: "a release", set: () => offer("1.2.0", "Notes"), answer: "available", status: "available" },
    {
      // Not "up to date": the check failed, but quietly (no dialog).
      name: "unreachable or unreadable feed",
      set: () => bridge.failures.set(CHECK, "Could not fetch a valid release JSON from the remote"),
      answer: "error",
      status: "idle",
    },
    {
      name: "a build without an update key",
      set: () => bridge.failures.set(CHECK, "Updates are not set up for this build."),
      answer: "error",
      status: "idle",
    },
    {
      name: "another failure",
      set: () => bridge.failures.set(CHECK, "invalid value for `pub_date`: invalid date"),
      answer: "error",
      status: "error",
      error: "invalid value for `pub_date`: invalid date",
    },
  ];
  for (const c of cases) {
    resetUpdaterForTest();
    bridge.failures.clear();
    c.set();
    expect(await checkForAppUpdate(), c.name).toBe(c.answer);
    expect(useUpdaterStore.getState().status, c.name).toBe(c.status);
    if (c.error) expect(useUpdaterStore.getState().error).toBe(c.error);
  }
});

test("the 6-hourly check keeps quiet when the feed cannot be reached, and opens no dialog", async () => {
  render(<UpdateDialog />);
  for (const failure of [
    "Could not fetch a valid release JSON from the remote",
    "Updates are not set up for this build.",
  ]) {
    bridge.failures.set(CHECK, failure);
    await act(() => checkForAppUpdate());
    expect(dialog(), failure).toBeNull();
    expect(useUpdaterStore.getState().error, failure).toBeNull();
  }
});

test("a check is busy while another runs or a download is on, and changes nothing", async () => {
  const held = deferred();
  bridge.answers.set(CHECK, () => held.promise);
  const first = checkForAppUpdate();
  expect(await checkForAppUpdate()).toBe("busy");
  held.resolve(null);
  expect(await first).toBe("up-to-date");

  for (const status of ["downloading", "installing"] as const) {
    useUpdaterStore.setState({ status });
    const calls = bridge.callsOf(CHECK).length;
    expect(await checkForAppUpdate()).toBe("busy");
    expect(await checkForAppUpdateFromSettings()).toBe("busy");
    expect(useUpdaterStore.getState().status).toBe(status);
    expect(bridge.callsOf(CHECK).length).toBe(calls);
  }
});

test("Later hides a version until a newer one or a manual check; the Settings error opens no dialog", async () => {
  render(<UpdateDialog />);
  offer("1.2.0");
  await act(() => checkForAppUpdate());
  expect(screen.getByText("Update available: Zodedaz 1.2.0")).toBeTruthy();
  expect(screen.getByText("A new version of Zodedaz is ready to download.")).toBeTruthy();
  fireEvent.click(screen.getByText("Later"));
  expect(dialog()).toBeNull();

  await act(() => checkForAppUpdate());
  expect(dialog()).toBeNull();
  offer("1.3.0", "Faster runs");
  await act(() => checkForAppUpdate());
  expect(screen.getByText("Faster runs")).toBeTruthy();
  fireEvent.click(screen.getByText("Later"));
  offer("1.3.0");
  await act(() => checkForAppUpdateFromSettings());
  expect(screen.getByText("Update available: Zodedaz 1.3.0")).toBeTruthy();

  bridge.failures.set(CHECK, "feed down");
  expect(await act(() => checkForAppUpdateFromSettings())).toBe("error");
  expect(useUpdaterStore.getState().status).toBe("idle");
  expect(dialog()).toBeNull();
});

test("Update now shows the percent as the download goes, then installs and restarts", async () => {
  render(<UpdateDialog />);
  offer("1.2.0");
  await act(() => checkForAppUpdate());
  const held = deferred();
  let eventName = "";
  bridge.answers.set(INSTALL, (args: Record<string, unknown>) => {
    eventName = String(args.onEvent);
    return held.promise;
  });
  fireEvent.click(screen.getByText("Update now"));
  await waitFor(() => expect(eventName).not.toBe(""));
  expect(screen.getByText("Downloading update…")).toBeTruthy();
  expect(document.querySelector(".update-footer, .modal-footer")).toBeNull();
  act(() => {
    bridge.push(eventName, { event: "Started", data: { contentLength: 400 } });
    bridge.push(eventName, { event: "Progress", data: { chunkLength: 101 } });
  });
  expect(screen.getByText("Downloading update… 25%")).toBeTruthy();
  act(() => {
    bridge.push(eventName, { event: "Progress", data: { chunkLength: 299 } });
    bridge.push(eventName, { event: "Finished" });
  });
  expect(screen.getByText("Downloading update… 100%")).toBeTruthy();
  await act(async () => held.resolve(null));
  await waitFor(() => expect(bridge.callsOf(RESTART).length).toBe(1));
  expect(useUpdaterStore.getState().status).toBe("installing");
});

test("a download without a length shows no percent; a failure shows its text and Close returns to idle", async () => {
  render(<UpdateDialog />);
  offer("1.2.0");
  await act(() => checkForAppUpdate());
  const held = deferred();
  let eventName = "";
  bridge.answers.set(INSTALL, (args: Record<string, unknown>) => {
    eventName = String(args.onEvent);
    return held.promise;
  });
  fireEvent.click(screen.getByText("Update now"));
  await waitFor(() => expect(eventName).not.toBe(""));
  act(() => {
    bridge.push(eventName, { event: "Started", data: {} });
    bridge.push(eventName, { event: "Progress", data: { chunkLength: 5000 } });
  });
  expect(screen.getByText("Downloading update…")).toBeTruthy();
  await act(async () => held.reject("the signature does not verify"));
  expect(await screen.findByText("Update failed: the signature does not verify")).toBeTruthy();
  expect(screen.getByText("Could not check for updates")).toBeTruthy();
  expect(bridge.callsOf(RESTART).length).toBe(0);
  fireEvent.click(screen.getByText("Close"));
  expect(useUpdaterStore.getState().status).toBe("idle");
  expect(dialog()).toBeNull();
});

test("installing with nothing found says so", async () => {
  await downloadAndInstallUpdate();
  expect(useUpdaterStore.getState().error).toBe("No update pending");
  expect(bridge.callsOf(INSTALL).length).toBe(0);
});

test("the Settings group shows the version and each check's answer", async () => {
  render(<VersionGroup />);
  expect(await screen.findByText("9.8.7")).toBeTruthy();
  fireEvent.click(screen.getByText("Check for updates"));
  expect(await screen.findByText("You are on the latest version.")).toBeTruthy();
  for (const failure of ["feed down", "Could not fetch a valid release JSON from the remote"]) {
    bridge.failures.set(CHECK, failure);
    fireEvent.click(screen.getByText("Check for updates"));
    expect(await screen.findByText("Check failed. Try again or download the installer manually.")).toBeTruthy();
    expect(screen.queryByText("You are on the latest version.")).toBeNull();
    expect(useUpdaterStore.getState().status).toBe("idle");
  }
  bridge.failures.set(CHECK, "Updates are not set up for this build.");
  fireEvent.click(screen.getByText("Check for updates"));
  expect(
    await screen.findByText("Updates are not set up for this build. Download the installer manually."),
  ).toBeTruthy();
  expect(screen.queryByText(/Check failed/)).toBeNull();
  bridge.failures.set(CHECK, "This copy was installed as a system package: update it with the package manager.");
  fireEvent.click(screen.getByText("Check for updates"));
  expect(
    await screen.findByText(
      "This copy was installed as a system package: update it with the package manager (for instance apt).",
    ),
  ).toBeTruthy();
  expect(screen.queryByText(/Download the installer manually|Check failed/)).toBeNull();
  expect(useUpdaterStore.getState().status).toBe("idle");
  bridge.failures.clear();
  offer("1.2.0");
  fireEvent.click(screen.getByText("Check for updates"));
  await waitFor(() => expect(useUpdaterStore.getState().status).toBe("available"));
  expect(screen.queryByText("You are on the latest version.")).toBeNull();
  expect(screen.queryByText(/Check failed/)).toBeNull();
});
