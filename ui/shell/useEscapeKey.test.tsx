import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, removeFakeBridge } from "../test/fakeBridge";
import { useLocaleStore } from "./i18n/locale";
import { resetShellForTest, useShellStore } from "./shellState";
import { FlowModal } from "../flows/FlowParts";
import { ProfilesPage } from "../profiles/ProfilesPage";
import { LicensesTab } from "../settings/LicensesTab";

beforeEach(() => {
  useLocaleStore.setState({ locale: "en" });
  resetShellForTest();
  installFakeBridge({ list_open_browsers: [] });
});
afterEach(() => {
  cleanup();
  removeFakeBridge();
  vi.unstubAllGlobals();
});

const escape = () => fireEvent.keyDown(window, { key: "Escape" });

describe("Escape closes", () => {
  it("the catalogue's dialog frame (the AI dialog's), and other keys do not", () => {
    const onClose = vi.fn();
    render(
      <FlowModal title="Create workflow with AI" onClose={onClose} footer={null}>
        <input aria-label="goal" />
      </FlowModal>,
    );
    fireEvent.keyDown(screen.getByLabelText("goal"), { key: "a" });
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.keyDown(screen.getByLabelText("goal"), { key: "Escape" });
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("a profile row's menu, and only while it is open", () => {
    useShellStore.setState({ profiles: [{ id: "p1", name: "One", browserType: "cloak" }] });
    render(<ProfilesPage />);
    const more = screen.getByRole("button", { name: "More actions" });
    fireEvent.click(more);
    expect(document.querySelector(".overflow-menu-panel")).toBeTruthy();
    escape();
    expect(document.querySelector(".overflow-menu-panel")).toBeNull();
    expect(more.getAttribute("aria-expanded")).toBe("false");
  });

  it("the licences dialog", async () => {
    vi.stubGlobal(
      "fetch",
      vi.fn(() => Promise.resolve(new Response("INDEX\n"))),
    );
    render(<LicensesTab />);
    fireEvent.click(screen.getByText("View licenses"));
    expect(document.querySelector(".licenses-modal")).toBeTruthy();
    escape();
    expect(document.querySelector(".licenses-modal")).toBeNull();
  });
});
