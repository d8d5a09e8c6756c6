import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { installFakeBridge, removeFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { useLocaleStore } from "../shell/i18n/locale";
import type { RestApiInfo } from "../shell/records";
import { resetWorkerClientForTest } from "../shell/workerClient";
import { ApiPage } from "./ApiPage";
import { apiAddresses, apiBadge, showsHostWarning, usageExamples } from "./apiModel";

const INFO: RestApiInfo = {
  enabled: true,
  running: true,
  host: "127.0.0.1",
  port: 4123,
  baseUrl: "http://127.0.0.1:4123",
  apiKey: "sk-secret",
  publicUrl: null,
};

let bridge: FakeBridge;
beforeEach(() => {
  useLocaleStore.setState({ locale: "en" });
  resetWorkerClientForTest();
  bridge = installFakeBridge({
    get_ai_api_enabled: true,
    get_api_profile_id: null,
    set_public_url: null,
    get_worker_base_url: "http://127.0.0.1:4100",
    get_worker_token: "t",
  });
});
afterEach(() => {
  cleanup();
  removeFakeBridge();
  vi.unstubAllGlobals();
});

test.each([
  [null, "api.badge.disabled"],
  [{ ...INFO, enabled: false }, "api.badge.disabled"],
  [INFO, "api.badge.running"],
  [{ ...INFO, running: false }, "api.badge.starting"],
])("badge %#", (info, key) => expect(apiBadge(info).key).toBe(key));

test.each([
  ["0.0.0.0", true],
  ["192.168.1.5", true],
  ["127.0.0.1", false],
  ["", false],
  [undefined, false],
])("host %j warns: %s", (host, warns) => expect(showsHostWarning(host)).toBe(warns));

test("addresses: blanks-only public URL counts as none; a public URL is the address", () => {
  expect(apiAddresses({ ...INFO, publicUrl: "   " }).address).toBe("http://127.0.0.1:4123");
  expect(apiAddresses({ ...INFO, publicUrl: " https://api.me.dev " }).address).toBe("https://api.me.dev");
});

test("examples carry the key only while shown and use the real address", () => {
  const hidden = usageExamples("http://127.0.0.1:4123", "sk-secret", false);
  expect(hidden.curl).toContain("curl http://127.0.0.1:4123/v1/chat/completions");
  expect(hidden.curl).toContain("Bearer <api-key>");
  expect(hidden.python).toContain('base_url="http://127.0.0.1:4123/v1", api_key="<api-key>"');
  expect(usageExamples("http://127.0.0.1:4123", "sk-secret", true).curl).toContain("Bearer sk-secret");
  expect(usageExamples("", "", true).curl).toContain("http://127.0.0.1:3890/v1/chat/completions");
});

describe("the API screen", () => {
  const tabs = () => [...document.querySelectorAll(".settings-vtab-btn")].map((b) => b.getAttribute("data-tab"));
  const renderPage = (info: RestApiInfo | null, load = vi.fn(async () => {})) =>
    render(
      <ApiPage
        restApiInfo={info}
        loadRestApiInfo={load}
        profiles={[{ id: "p1", name: "Main" }]}
        onOpenFlow={() => {}}
      />,
    );

  test("off: only the agent tab and the explanation with the port; on: the chosen keys tab returns", async () => {
    vi.stubGlobal(
      "fetch",
      vi.fn(() => Promise.reject(new TypeError("refused"))),
    );
    const { rerender } = renderPage({ ...INFO, enabled: false });
    expect(tabs()).toEqual(["agent"]);
    expect(screen.getByText("Once on, port 4123 opens and every request must carry an API key.")).toBeTruthy();
    rerender(<ApiPage restApiInfo={INFO} loadRestApiInfo={async () => {}} profiles={[]} onOpenFlow={() => {}} />);
    expect(tabs()).toEqual(["keys", "models", "agent"]);
    expect(document.querySelector(".settings-vtab-btn.active")!.getAttribute("data-tab")).toBe("keys");
  });

  test("Show reveals the key in the examples; a blank domain saves null; a failure reads as an error", async () => {
    const load = vi.fn(async () => {});
    renderPage({ ...INFO, host: "0.0.0.0" }, load);
    await waitFor(() => expect(document.querySelector(".api-example-curl")).toBeTruthy());
    expect(screen.getByText("⚠️ Host = 0.0.0.0 — the API is listening beyond loopback.")).toBeTruthy();
    expect(document.querySelector(".api-example-curl")!.textContent).toContain("<api-key>");
    fireEvent.click(screen.getByText("Show"));
    expect(document.querySelector(".api-example-curl")!.textContent).toContain("Bearer sk-secret");
    fireEvent.change(document.querySelector(".api-domain-input")!, { target: { value: "   " } });
    fireEvent.click(document.querySelector(".api-domain-save")!);
    await screen.findByText("Saved. Restart the worker to apply.");
    expect(bridge.callsOf("set_public_url")).toEqual([{ url: null }]);
    expect(document.querySelector(".api-save-msg")!.className).toContain("is-ok");
    bridge.failures.set("set_public_url", "URL không hợp lệ");
    fireEvent.click(document.querySelector(".api-domain-save")!);
    await screen.findByText("Error: URL không hợp lệ");
    expect(document.querySelector(".api-save-msg")!.className).toContain("is-error");
  });

  test("the AI API tab: an answer without data shows the empty note", async () => {
    vi.stubGlobal(
      "fetch",
      vi.fn(async () => new Response("{}", { status: 200, headers: { "Content-Type": "application/json" } })),
    );
    renderPage(INFO);
    await waitFor(() => expect(bridge.callsOf("get_ai_api_enabled").length).toBe(1));
    fireEvent.click(document.querySelector('[data-tab="models"]')!);
    await screen.findByText("Chưa có model. Bật API và tạo flow có block API (skill corvane-designer).");
  });
});
