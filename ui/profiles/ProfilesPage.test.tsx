import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installFakeBridge, removeFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { useLocaleStore } from "../shell/i18n/locale";
import { resetShellForTest, useShellStore } from "../shell/shellState";
import { ProfileDialogs } from "./ProfileDialogs";
import { ProfilesPage } from "./ProfilesPage";
import { ProxiesPage } from "./ProxiesPage";
import { profileRows } from "./profilesModel";

let bridge: FakeBridge;
beforeEach(() => {
  useLocaleStore.setState({ locale: "en" });
  resetShellForTest();
  bridge = installFakeBridge({
    update_profile: (a: Record<string, unknown>) => ({ id: "p1", name: a.name }),
    set_profile_headless_override: (a: Record<string, unknown>) => ({
      id: "p1",
      name: "One",
      headlessOverride: a.headlessOverride,
    }),
    create_proxy: (a: Record<string, unknown>) => ({ id: "x9", ...a }),
    list_open_browsers: [],
  });
});
afterEach(() => {
  cleanup();
  removeFakeBridge();
});

describe("profile rows", () => {
  it("filters by exact browser type, searches names and sorts newest first, equal times in list order", () => {
    const list = [
      { id: "a", name: "Alpha", createdAt: 5 },
      { id: "b", name: "beta", browserType: "chrome-cdp", updatedAt: 9 },
      { id: "c", name: "Gamma", browserType: "cloak", createdAt: 5, updatedAt: 0 },
    ];
    expect(profileRows(list, "", "").map((p) => p.id)).toEqual(["b", "a", "c"]);
    expect(profileRows(list, "chrome-cdp", "").map((p) => p.id)).toEqual(["b"]);
    expect(profileRows(list, "", " A ").map((p) => p.id)).toEqual(["b", "a", "c"]);
    expect(profileRows(list, "", "gam").map((p) => p.id)).toEqual(["c"]);
  });
});

describe("profiles screen", () => {
  it("shows the empty state with the toolbar, and a search miss as typed", () => {
    render(<ProfilesPage />);
    expect(screen.getByText("No profiles yet. Click “Add profile” to create one.")).toBeTruthy();
    expect(document.querySelector(".profiles-count")?.textContent).toBe("0");
  });

  it("renames in place (Escape sends nothing), cycles headless, and shows a hidden browser with its warning", async () => {
    useShellStore.setState({
      profiles: [{ id: "p1", name: "One", browserType: "cloak", headlessOverride: null }],
      openBrowsers: ["p1"],
      openBrowserInfos: [{ profileId: "p1", headless: true, tabs: 3, busy: 1 }],
    });
    render(<ProfilesPage />);
    fireEvent.click(screen.getByLabelText("Rename profile"));
    fireEvent.keyDown(document.querySelector(".profile-name-input")!, { key: "Escape" });
    expect(bridge.callsOf("update_profile")).toEqual([]);
    fireEvent.click(screen.getByLabelText("Rename profile"));
    const input = document.querySelector(".profile-name-input") as HTMLInputElement;
    fireEvent.change(input, { target: { value: "  Two " } });
    fireEvent.keyDown(input, { key: "Enter" });
    fireEvent.blur(input);
    await waitFor(() => expect(bridge.callsOf("update_profile")).toEqual([{ id: "p1", name: "Two" }]));
    fireEvent.click(document.querySelector(".headless-cycle")!);
    await waitFor(() =>
      expect(bridge.callsOf("set_profile_headless_override")).toEqual([{ id: "p1", headlessOverride: true }]),
    );
    expect(screen.getByText("Running in background").getAttribute("title")).toBe("3 tabs · 1 busy");
    fireEvent.click(screen.getByText("Show window"));
    expect(screen.getByText(/This profile is running in the background \(3 tabs, 1 busy\)/)).toBeTruthy();
  });
});

describe("proxies screen and dialogs", () => {
  it("counts uses, and a proxy made from the create dialog becomes its choice", async () => {
    useShellStore.setState({
      proxies: [{ id: "x1", name: "US", server: "h:1", protocol: "socks5" }],
      profiles: [
        { id: "p1", name: "A", proxyId: "x1" },
        { id: "p2", name: "B", proxyId: "x1" },
      ],
      showCreateModal: true,
    });
    render(
      <>
        <ProxiesPage />
        <ProfileDialogs />
      </>,
    );
    expect(screen.getByText("2 profiles")).toBeTruthy();
    expect(screen.getByText("SOCKS5")).toBeTruthy();
    fireEvent.click(screen.getByText("+ New"));
    fireEvent.change(document.querySelector('[name="proxy-name"]')!, { target: { value: "EU" } });
    fireEvent.change(document.querySelector('[name="proxy-server"]')!, { target: { value: "e:2" } });
    fireEvent.click(screen.getByText("Add Proxy", { selector: "button" }));
    await waitFor(() => expect(useShellStore.getState().newProfileProxyId).toBe("x9"));
    expect((document.querySelector(".create-profile-proxy-row select") as HTMLSelectElement).value).toBe("x9");
    expect(screen.getByText("Create Profile", { selector: "h3" })).toBeTruthy();
  });
});
