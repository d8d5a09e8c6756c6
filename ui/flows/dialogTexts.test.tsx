import { cleanup, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { installFakeBridge, removeFakeBridge } from "../test/fakeBridge";
import { useLocaleStore, type Locale } from "../shell/i18n/locale";
import { DeleteFlowDialog, FlowMetaEditor } from "./FlowDialogs";
import { RunInputPanel } from "./RunForm";

const FLOW = { id: "shop-a", title: "Shop A" };

beforeEach(() => {
  installFakeBridge({ list_profiles: [{ id: "p1", name: "Main", browserType: "chrome-cdp", headlessOverride: null }] });
});
afterEach(() => {
  cleanup();
  removeFakeBridge();
});

function show(locale: Locale, dialog: "meta" | "delete" | "panel") {
  useLocaleStore.setState({ locale });
  if (dialog === "meta") render(<FlowMetaEditor flow={FLOW} onClose={vi.fn()} onSaved={vi.fn()} />);
  if (dialog === "delete")
    render(<DeleteFlowDialog flow={FLOW} onCancel={vi.fn()} onConfirm={vi.fn(async () => undefined)} />);
  if (dialog === "panel")
    render(
      <RunInputPanel
        open
        flowId="shop-a"
        inputDefs={[{ name: "size", typeName: "select", options: ["", "big"] }]}
        inputValues={{ size: "" }}
        profileId="p1"
        headless={false}
        keepTab={false}
        flowNeedsBrowser
        onClose={vi.fn()}
        onInputChange={vi.fn()}
        onProfileChange={vi.fn()}
        onHeadlessChange={vi.fn()}
        onKeepTabChange={vi.fn()}
        onRun={vi.fn()}
      />,
    );
}

const text = () => document.body.textContent ?? "";

describe("dialog texts follow the window's language where both languages exist", () => {
  // Texts with one language only stay as they are in both windows.
  test.each<[Locale, "meta" | "delete" | "panel", string[], string[]]>([
    [
      "en",
      "meta",
      ["Edit workflow info", "Cancel", "Save", "Tên hiển thị", "Chụp từ lần chạy gần nhất"],
      ["Sửa thông tin workflow"],
    ],
    ["vi", "meta", ["Sửa thông tin workflow", "Cancel", "Save", "Tên hiển thị"], ["Edit workflow info"]],
    [
      "en",
      "delete",
      ["Delete workflow", "Cancel", "Delete", "Xoá “Shop A”?", "File flow bị xoá khỏi đĩa"],
      ["Huỷ", "Xoá workflow"],
    ],
    ["vi", "delete", ["Xoá workflow", "Huỷ", "Xoá “Shop A”?"], ["Cancel", "Delete"]],
    [
      "en",
      "panel",
      ["Keep the tab after the run", "— default —", "Run headless", "Flow Inputs", "Run All"],
      ["Giữ tab", "mặc định"],
    ],
    [
      "vi",
      "panel",
      ["Giữ tab sau khi chạy", "— mặc định —", "Run headless", "Flow Inputs", "Run All"],
      ["Keep the tab", "— default —"],
    ],
  ])("%s %s", async (locale, dialog, shown, absent) => {
    show(locale, dialog);
    if (dialog === "panel") await screen.findByText("Main");
    for (const s of shown) expect(text()).toContain(s);
    for (const s of absent) expect(text()).not.toContain(s);
  });

  test.each<[Locale, string, string]>([
    ["en", "Keep the tab open after the run for testing or manual steps. Closed by default to save RAM.", "Close"],
    ["vi", "Giữ tab lại sau khi chạy xong để test hoặc thao tác tay. Mặc định đóng tab để tiết kiệm RAM.", "Đóng"],
  ])("%s tooltips and the dialog close label", async (locale, keepTabHint, close) => {
    show(locale, "panel");
    await screen.findByText("Main");
    expect(document.querySelector(".runner-left-panel .fp-headless-row[title]")?.getAttribute("title")).toBe(
      keepTabHint,
    );
    cleanup();
    show(locale, "delete");
    expect(document.querySelector(".fp-modal-close")?.getAttribute("aria-label")).toBe(close);
  });
});
