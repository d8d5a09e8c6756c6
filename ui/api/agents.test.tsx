import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, expect, test } from "vitest";
import { installFakeBridge, removeFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { agentLabel, agentOutcome } from "./agents";
import { AgentsTab } from "./AgentsTab";

test.each([
  [{ ok: true }, true, ""],
  [{ ok: true, results: [] }, true, ""],
  [{ ok: true, results: [{ ok: true }] }, true, ""],
  [{ ok: true, results: [{ ok: false, error: "config locked" }] }, false, "config locked"],
  [{ ok: false, error: "no agent", results: [{ ok: false }] }, false, "no agent"],
  [{ ok: false }, false, "Không rõ lỗi"],
  [null, false, "Không rõ lỗi"],
])("%j → ok %s, error %j", (answer, ok, error) => {
  expect(agentOutcome(answer, "Không rõ lỗi")).toEqual({ ok, error });
});

test("an unknown agent id is shown by its id", () => {
  expect(agentLabel("gemini")).toBe("Gemini CLI");
  expect(agentLabel("zed")).toBe("zed");
});

let bridge: FakeBridge;
const AGENTS = [
  { name: "claude", installed: true, registered: false, registrable: true, method: "" },
  { name: "codex", installed: false, registered: false, registrable: true, method: "" },
  { name: "cursor", installed: true, registered: true, registrable: false, method: "mcp.json" },
];
beforeEach(() => {
  bridge = installFakeBridge({ get_mcp_enabled: true, mcp_agent_status: { agents: AGENTS } });
});
afterEach(() => {
  cleanup();
  removeFakeBridge();
});
const row = (name: string) => document.querySelector(`tr[data-agent="${name}"]`);
const button = (name: string) => row(name)!.querySelector("button") as HTMLButtonElement;

test("lists installed agents only; a non-registrable agent's button is disabled; the try section needs a registered agent", async () => {
  render(<AgentsTab />);
  await waitFor(() => expect(row("claude")).toBeTruthy());
  expect(row("codex")).toBeNull();
  expect(button("cursor").disabled).toBe(true);
  expect(button("cursor").textContent).toBe("Gỡ");
  expect(screen.getByText("Thử xem chạy chưa")).toBeTruthy();
});

test("a setup reported failed by its first result keeps the error and does not reload; a good one says so and reloads", async () => {
  bridge.answers.set("mcp_agent_setup", { ok: true, results: [{ ok: false, error: "không ghi được config" }] });
  render(<AgentsTab />);
  await waitFor(() => expect(row("claude")).toBeTruthy());
  fireEvent.click(button("claude"));
  await screen.findByText("không ghi được config");
  expect(bridge.callsOf("mcp_agent_status").length).toBe(1);
  bridge.answers.set("mcp_agent_setup", { ok: true, results: [{ ok: true }] });
  fireEvent.click(button("claude"));
  await screen.findByText("Đã cắm vào Claude Code. Khởi động lại agent đó để nó nạp tool mới.");
  expect(bridge.callsOf("mcp_agent_status").length).toBe(2);
});

test("the switch shows the state the back end answers", async () => {
  bridge.answers.set("set_mcp_enabled", true);
  render(<AgentsTab />);
  await screen.findByText("Cho phép agent kết nối");
  fireEvent.click(document.querySelector(".agent-toggle-btn")!);
  await screen.findByText("Đã cho phép agent kết nối.");
  expect(bridge.callsOf("set_mcp_enabled")).toEqual([{ enabled: false }]);
  expect(screen.getByText("Cho phép agent kết nối")).toBeTruthy();
});
