import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, removeFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { useLocaleStore } from "../shell/i18n/locale";
import { resetToastsForTest, useToastStore } from "../shell/toast";
import { resetWorkerClientForTest } from "../shell/workerClient";
import { FlowCatalog } from "./FlowCatalog";

class NoResize {
  observe() {}
  unobserve() {}
  disconnect() {}
}

const FLOWS = [
  {
    id: "shop-a",
    title: "Shop A",
    tags: ["shop"],
    modifiedAt: 3,
    inputs: [
      { name: "query", required: true, default: "shoes" },
      { name: "go", typeName: "boolean" },
    ],
  },
  { id: "shop-b", modifiedAt: 2, inputs: [] },
  { id: "news-a", modifiedAt: 1, inputs: [] },
  { id: "diag-login", modifiedAt: 0, inputs: [] },
];
const PROFILES = [
  { id: "p1", name: "Main", browserType: "chrome-cdp", headlessOverride: null },
  { id: "p2", name: "Hidden", browserType: "cloak", headlessOverride: true },
];
const FLOW_FILE = { id: "shop-a", nodes: [{ id: "open", type: "goto" }], vars: { query: "boots" } };

let bridge: FakeBridge;
beforeEach(() => {
  vi.stubGlobal("ResizeObserver", NoResize);
  vi.stubGlobal(
    "fetch",
    vi.fn(() => Promise.reject(new TypeError("refused"))),
  );
  useLocaleStore.setState({ locale: "en" });
  resetWorkerClientForTest();
  resetToastsForTest();
  localStorage.clear();
  bridge = installFakeBridge({
    list_flow_files: FLOWS,
    list_profiles: PROFILES,
    load_flow_file: FLOW_FILE,
    get_worker_base_url: "http://127.0.0.1:1",
    get_worker_token: "t",
  });
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  removeFakeBridge();
});

async function mount(props: Partial<Parameters<typeof FlowCatalog>[0]> = {}) {
  const onSelect = vi.fn();
  render(<FlowCatalog onSelect={onSelect} {...props} />);
  await screen.findByText("Shop A");
  return onSelect;
}

const banner = (cls: string) => document.querySelector(`.${cls}`)?.textContent ?? null;

describe("list view", () => {
  it("groups shop flows, puts the single one in Other, hides internal flows behind the toggle", async () => {
    await mount();
    const heads = [...document.querySelectorAll(".fp-group-head")].map((h) => h.textContent);
    expect(heads).toEqual(["shop2", "Other1"]);
    expect(document.querySelector(".flow-picker-meta")?.textContent).toContain("3 workflows");
    expect(document.querySelector(".flow-picker-meta")?.textContent).toContain("2 profiles");
    fireEvent.click(screen.getByText("Show 1 internal flows"));
    expect(document.querySelector('[data-flow-id="diag-login"]')).not.toBeNull();
  });

  it("a pending flow id that is not listed opens nothing and is consumed", async () => {
    const consumed = vi.fn();
    await mount({ pendingOpenFlowId: "missing", onOpenFlowConsumed: consumed });
    await waitFor(() => expect(consumed).toHaveBeenCalledTimes(1));
    expect(document.querySelector(".fp-split-root")).toBeNull();
  });
});

describe("detail and run form", () => {
  it("opens with the vars value, the remembered profile, and hands over everything on Run", async () => {
    localStorage.setItem("corvane_last_profile_id", "p2");
    const onSelect = await mount();
    fireEvent.click(screen.getByText("Shop A"));
    await waitFor(() => expect((document.getElementById("fp-input-query") as HTMLTextAreaElement).value).toBe("boots"));
    expect(document.querySelector(".fp-profile-summary-name")?.textContent).toBe("Hidden");
    expect(screen.getByText(/needs a browser/)).toBeTruthy();
    // the remembered profile's override ticks headless; keep tab is chosen here
    const [headless, keepTab] = [...document.querySelectorAll<HTMLInputElement>(".fp-checkbox")];
    expect(headless.checked).toBe(true);
    fireEvent.click(keepTab);
    fireEvent.click(document.querySelector(".fp-run-btn")!);
    expect(onSelect).toHaveBeenCalledWith(
      FLOW_FILE,
      { query: "boots", go: "" },
      "p2",
      true,
      FLOWS[0].inputs,
      "shop-a",
      true,
    );
  });

  it("Ctrl+Enter in a text area runs only when a run may start", async () => {
    const onSelect = await mount();
    fireEvent.click(screen.getByText("Shop A"));
    const query = (await waitFor(() => {
      const el = document.getElementById("fp-input-query") as HTMLTextAreaElement;
      expect(el.value).toBe("boots");
      return el;
    })) as HTMLTextAreaElement;
    fireEvent.change(query, { target: { value: "" } });
    fireEvent.keyDown(query, { key: "Enter", ctrlKey: true });
    expect(onSelect).not.toHaveBeenCalled();
    expect(screen.getByText("Some required fields are empty")).toBeTruthy();
    fireEvent.change(query, { target: { value: "hats" } });
    fireEvent.keyDown(query, { key: "Enter", ctrlKey: true });
    expect(onSelect).toHaveBeenCalledTimes(1);
  });

  it("Back returns to the list without a new load", async () => {
    await mount();
    fireEvent.click(screen.getByText("Shop A"));
    await screen.findByText("Workflows", { selector: ".fp-back-btn" });
    fireEvent.click(document.querySelector(".fp-back-btn")!);
    expect(document.querySelector(".fp-gallery")).not.toBeNull();
    expect(bridge.callsOf("list_flow_files")).toHaveLength(1);
  });
});

describe("file actions", () => {
  const card = (id: string) => document.querySelector(`[data-flow-id="${id}"]`)!;
  const act_ = (id: string, label: string) => fireEvent.click(card(id).querySelector(`[aria-label="${label}"]`)!);

  it("import: a renamed flow with warnings shows the notice, which survives the reload", async () => {
    bridge.answers.set("plugin:dialog|open", "/tmp/in.json");
    bridge.answers.set("import_flow_file", { flowId: "shop-a-2", renamed: true, warnings: 3 });
    await mount();
    fireEvent.click(screen.getByText("Import"));
    await waitFor(() =>
      expect(banner("flow-picker-notice")).toBe(
        'Imported and renamed to "shop-a-2" due to an ID conflict. (3 lint warnings)',
      ),
    );
    await waitFor(() => expect(bridge.callsOf("list_flow_files")).toHaveLength(2));
    expect(bridge.callsOf("plugin:dialog|open")[0]).toEqual({
      options: {
        directory: false,
        title: "Import",
        multiple: false,
        filters: [{ name: "JSON", extensions: ["json"] }],
      },
    });
    expect(bridge.callsOf("import_flow_file")).toEqual([{ path: "/tmp/in.json" }]);
  });

  it("import: a cancelled dialog shows no banner and does not reload", async () => {
    bridge.answers.set("plugin:dialog|open", null);
    await mount();
    fireEvent.click(screen.getByText("Import"));
    await waitFor(() => expect(bridge.callsOf("plugin:dialog|open")).toHaveLength(1));
    await act(async () => undefined);
    expect(banner("flow-picker-notice")).toBeNull();
    expect(banner("flow-picker-error")).toBeNull();
    expect(bridge.callsOf("import_flow_file")).toHaveLength(0);
  });

  it("export proposes id.json and names the written path; a failure shows the text unchanged", async () => {
    bridge.answers.set("plugin:dialog|save", "/home/u/x.json");
    bridge.answers.set("export_flow_file", "/home/u/x.json");
    await mount();
    act_("shop-b", "Export workflow");
    await waitFor(() => expect(banner("flow-picker-notice")).toBe("Exported to /home/u/x.json."));
    expect((bridge.callsOf("plugin:dialog|save")[0].options as { defaultPath: string }).defaultPath).toBe(
      "shop-b.json",
    );
    bridge.failures.set("export_flow_file", "Không ghi được file");
    act_("shop-b", "Export workflow");
    await waitFor(() => expect(banner("flow-picker-error")).toBe("Không ghi được file"));
    expect(banner("flow-picker-notice")).toBeNull();
  });

  it("delete asks first; a reverted bundled flow reloads and says so in a success toast", async () => {
    bridge.answers.set("delete_flow_file", { revertedToBundled: true });
    await mount();
    act_("shop-a", "Delete workflow");
    expect(screen.getByRole("dialog", { name: "Delete workflow" }).textContent).toContain("Xoá “Shop A”?");
    fireEvent.click(screen.getByText("Cancel"));
    expect(bridge.callsOf("delete_flow_file")).toHaveLength(0);
    act_("shop-a", "Delete workflow");
    fireEvent.click(within(screen.getByRole("dialog")).getByText("Delete"));
    await waitFor(() =>
      expect(useToastStore.getState().toasts.map((n) => [n.kind, n.title])).toEqual([
        ["ok", 'Đã xoá bản chỉnh sửa của "Shop A". Flow gốc đi kèm app vẫn còn.'],
      ]),
    );
    expect(banner("flow-picker-error")).toBeNull();
    expect(bridge.callsOf("list_flow_files")).toHaveLength(2);
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("deleting a flow of the user's own raises no toast", async () => {
    bridge.answers.set("delete_flow_file", { deleted: true, revertedToBundled: false });
    await mount();
    act_("shop-b", "Delete workflow");
    fireEvent.click(within(screen.getByRole("dialog")).getByText("Delete"));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(useToastStore.getState().toasts).toEqual([]);
    expect(banner("flow-picker-error")).toBeNull();
  });

  it("a failed load keeps the former lists and shows the text", async () => {
    await mount();
    bridge.failures.set("list_profiles", "profiles unavailable");
    fireEvent.click(document.querySelector(".flow-picker-refresh-btn")!);
    await waitFor(() => expect(banner("flow-picker-error")).toBe("profiles unavailable"));
    expect(screen.getByText("Shop A")).toBeTruthy();
  });
});

describe("metadata editor", () => {
  it("saves trimmed fields and patches the card without a load", async () => {
    bridge.answers.set("save_flow_meta", null);
    await mount();
    fireEvent.click(document.querySelector('[data-flow-id="shop-a"] [aria-label="Edit workflow info"]')!);
    fireEvent.change(document.querySelector('input[name="title"]')!, { target: { value: "  " } });
    fireEvent.change(document.querySelector('input[name="tags"]')!, { target: { value: " ai ,, web " } });
    fireEvent.click(screen.getByText("Save"));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(bridge.callsOf("save_flow_meta")).toEqual([
      { flowId: "shop-a", title: null, description: null, tags: ["ai", "web"], coverImage: null },
    ]);
    expect(document.querySelector('[data-flow-id="shop-a"] .fp-gallery-title')?.textContent).toBe("shop-a");
    expect(bridge.callsOf("list_flow_files")).toHaveLength(1);
  });
});
