import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { installFakeBridge, removeFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { useLocaleStore } from "../shell/i18n/locale";
import type { ProfileSettings } from "../shell/records";
import { SettingsPage, type SettingsPageProps } from "./SettingsPage";
import { PART_TWO_MARKER } from "./licenseSplit";

const RULE = "=".repeat(78);
const NOTICE = `INDEX\nreact MIT\n${RULE}\n${PART_TWO_MARKER}\n${RULE}\nFULL TEXT OF MIT`;

function props(over: Partial<SettingsPageProps> = {}): SettingsPageProps {
  return {
    profileSettings: null,
    profilesBaseDir: "/home/u/profiles",
    globalHeadless: false,
    autoStartEnabled: true,
    chooseOutputDir: vi.fn(),
    resetOutputDir: vi.fn(),
    openImageFolder: vi.fn(),
    handleSetProfilesBaseDir: vi.fn(),
    handleSetGlobalHeadless: vi.fn(),
    handleSetAutoStart: vi.fn(),
    ...over,
  };
}

const tab = (id: string) => fireEvent.click(document.querySelector(`[data-tab="${id}"]`)!);
const switchOf = (name: string) =>
  document.querySelector(`[data-switch="${name}"] .toggle-switch`) as HTMLButtonElement;
const flush = () => act(async () => {});

let bridge: FakeBridge;
beforeEach(() => {
  useLocaleStore.setState({ locale: "en" });
  bridge = installFakeBridge({
    get_sentry_enabled: true,
    set_sentry_enabled: null,
    get_telemetry_enabled: false,
    set_telemetry_enabled: null,
  });
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  removeFakeBridge();
});

describe("tabs", () => {
  test("every tab renders, in order, and the screen always opens on General", async () => {
    const { unmount } = render(<SettingsPage {...props()} />);
    const ids = [...document.querySelectorAll(".settings-vtab-btn")].map((b) => b.getAttribute("data-tab"));
    expect(ids).toEqual(["general", "appearance", "browser", "resources", "status", "licenses"]);
    expect(document.querySelector(".settings-vtab-btn.active")?.textContent).toContain("General");
    tab("browser");
    expect(screen.getByText("Window visible")).toBeTruthy();
    unmount();
    render(<SettingsPage {...props()} />);
    expect(document.querySelector(".settings-vtabs-content")?.getAttribute("data-active-tab")).toBe("general");
    await flush();
  });
});

describe("General tab", () => {
  test("switches show what the back end holds, and change only once the set command succeeded", async () => {
    render(<SettingsPage {...props()} />);
    await waitFor(() => expect(switchOf("crash").className).toContain("on"));
    expect(switchOf("telemetry").className).toContain("off");

    bridge.failures.set("set_sentry_enabled", "disk full");
    fireEvent.click(switchOf("crash"));
    await flush();
    expect(bridge.callsOf("set_sentry_enabled")).toEqual([{ enabled: false }]);
    expect(switchOf("crash").className).toContain("on");

    fireEvent.click(switchOf("telemetry"));
    await waitFor(() => expect(switchOf("telemetry").className).toContain("on"));
    expect(bridge.callsOf("set_telemetry_enabled")).toEqual([{ enabled: true }]);
  });

  test("failed queries show crash reports off and usage statistics on", async () => {
    bridge.failures.set("get_sentry_enabled", "x");
    bridge.failures.set("get_telemetry_enabled", "x");
    render(<SettingsPage {...props()} />);
    await flush();
    expect(switchOf("crash").className).toContain("off");
    expect(switchOf("telemetry").className).toContain("on");
  });

  test("start at login, folders and the output path hand over to the controller", async () => {
    const p = props({ autoStartEnabled: false });
    render(<SettingsPage {...p} />);
    await flush();
    expect(document.querySelector('[data-group="output"] .path-text-empty')?.textContent).toBe("—");
    expect(document.querySelector('[data-switch="autostart"] .material-symbols-outlined')?.textContent).toBe(
      "power_off",
    );
    fireEvent.click(switchOf("autostart"));
    expect(p.handleSetAutoStart).toHaveBeenCalledWith(true);
    fireEvent.click(document.querySelector('[data-action="choose-output"]')!);
    fireEvent.click(document.querySelector('[data-action="reset-output"]')!);
    fireEvent.click(document.querySelector('[data-action="open-output"]')!);
    fireEvent.click(document.querySelector('[data-action="choose-profiles-dir"]')!);
    expect(p.chooseOutputDir).toHaveBeenCalledTimes(1);
    expect(p.resetOutputDir).toHaveBeenCalledTimes(1);
    expect(p.openImageFolder).toHaveBeenCalledWith();
    expect(p.handleSetProfilesBaseDir).toHaveBeenCalledTimes(1);
  });

  test("a long path is cut on one line until clicked", async () => {
    const settings = { effectiveOutputDir: "/very/long/output/folder" } as ProfileSettings;
    render(<SettingsPage {...props({ profileSettings: settings })} />);
    await flush();
    const path = document.querySelector('[data-group="output"] .path-text') as HTMLButtonElement;
    expect(path.textContent).toBe("/very/long/output/folder");
    expect(path.title).toBe("Click to see the full path");
    fireEvent.click(path);
    expect(path.className).toContain("expanded");
    expect(path.title).toBe("Click to collapse");
  });
});

test("the browser tab's switch asks for the opposite of the global headless mode", async () => {
  const p = props({ globalHeadless: true });
  render(<SettingsPage {...p} />);
  tab("browser");
  expect(screen.getByText("Running hidden")).toBeTruthy();
  fireEvent.click(switchOf("headless"));
  expect(p.handleSetGlobalHeadless).toHaveBeenCalledWith(false);
  await flush();
});

describe("Licenses tab", () => {
  function stubNotice(answer: () => Promise<Response>) {
    const fetchFn = vi.fn(answer);
    vi.stubGlobal("fetch", fetchFn);
    return fetchFn;
  }
  const openModal = () => fireEvent.click(screen.getByText("View licenses"));

  test("part one first, the full texts on demand, one fetch per visit of the tab", async () => {
    const fetchFn = stubNotice(() => Promise.resolve(new Response(NOTICE)));
    render(<SettingsPage {...props()} />);
    tab("licenses");
    openModal();
    expect(screen.getByText("Loading licenses…")).toBeTruthy();
    await waitFor(() => expect(document.querySelector(".licenses-part-one")?.textContent).toBe("INDEX\nreact MIT\n"));
    expect(fetchFn).toHaveBeenCalledWith("/THIRD-PARTY-LICENSES.txt");
    expect(document.querySelector(".licenses-part-two")).toBeNull();
    fireEvent.click(screen.getByText("Show full license texts"));
    expect(document.querySelector(".licenses-part-two")?.textContent).toBe(
      `${RULE}\n${PART_TWO_MARKER}\n${RULE}\nFULL TEXT OF MIT`,
    );
    expect(screen.getByText("Hide full license texts")).toBeTruthy();

    fireEvent.click(document.querySelector(".modal-overlay")!);
    expect(document.querySelector(".licenses-modal")).toBeNull();
    openModal();
    expect(document.querySelector(".licenses-part-one")).toBeTruthy();
    expect(fetchFn).toHaveBeenCalledTimes(1);

    tab("general");
    tab("licenses");
    openModal();
    await waitFor(() => expect(fetchFn).toHaveBeenCalledTimes(2));
  });

  test("a notice without the marker shows whole, with no toggle", async () => {
    stubNotice(() => Promise.resolve(new Response("just the index")));
    render(<SettingsPage {...props()} />);
    tab("licenses");
    openModal();
    await waitFor(() => expect(document.querySelector(".licenses-part-one")?.textContent).toBe("just the index"));
    expect(document.querySelector(".licenses-toggle")).toBeNull();
  });

  test.each([
    ["a missing file", () => Promise.resolve(new Response("nope", { status: 404 }))],
    ["a failed read", () => Promise.reject(new TypeError("Load failed"))],
  ])("%s shows the error, which stays when the modal is reopened", async (_name, answer) => {
    const fetchFn = stubNotice(answer);
    render(<SettingsPage {...props()} />);
    tab("licenses");
    openModal();
    await waitFor(() => expect(screen.getByText("Could not load the license notice.")).toBeTruthy());
    fireEvent.click(document.querySelector(".modal-close")!);
    openModal();
    expect(screen.getByText("Could not load the license notice.")).toBeTruthy();
    expect(fetchFn).toHaveBeenCalledTimes(1);
  });
});
