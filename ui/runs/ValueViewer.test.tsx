import { act, cleanup, configure, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, expect, test, vi } from "vitest";
import { installFakeBridge, removeFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { useLocaleStore } from "../shell/i18n/locale";
import { OutputPathsList } from "./OutputPathsList";
import { ValueTable, ValueViewer } from "./ValueViewer";

// A loaded machine renders the canvas and the lists slowly: wait for the state itself, generously.
vi.setConfig({ testTimeout: 30_000 });
configure({ asyncUtilTimeout: 15_000 });

let bridge: FakeBridge;
beforeEach(() => {
  useLocaleStore.setState({ locale: "en" });
  bridge = installFakeBridge(
    { open_folder_path: null, "plugin:opener|open_url": null },
    { open_output_file: "File is gone" },
  );
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  removeFakeBridge();
});

test.each<[string, unknown, string]>([
  [
    "binary with a size",
    { omitted: "binary", bytes: 2048 },
    "⛔ Binary data (image/file) — ~2KB, not stored in history",
  ],
  ["binary under half a KB", { omitted: "binary", bytes: 300 }, "⛔ Binary data (image/file), not stored in history"],
  [
    "cut list",
    { list_truncated: [1, 2, 3], total_items: 50 },
    "[\n  1,\n  2,\n  3\n]List of 50 items — showing the first 3",
  ],
  ["cut text", { truncated: "abc", total_chars: 9000 }, "abc … (truncated, 9000 characters total)"],
  ["null", null, "—"],
  ["bool", true, "true"],
])("%s reads as shown", (_, value, text) => {
  const { container } = render(<ValueViewer value={value} />);
  expect(container.textContent).toBe(text);
});

test("a long text shows 220 characters and expands; a link opens through the shell", async () => {
  const text = "a".repeat(221);
  render(<ValueViewer value={text} />);
  expect(screen.getByText("show all (221 characters)")).toBeTruthy();
  expect(document.querySelector(".vv-text")?.textContent).toBe(`${"a".repeat(220)}… show all (221 characters)`);
  fireEvent.click(screen.getByText("show all (221 characters)"));
  expect(document.querySelector(".vv-text")?.textContent).toBe(`${text}collapse`);
  cleanup();

  render(<ValueViewer value=" https://a.example/p " />);
  await act(async () => fireEvent.click(screen.getByTitle("Open link in browser")));
  expect(bridge.callsOf("plugin:opener|open_url")).toEqual([{ url: "https://a.example/p" }]);
});

test("value tables: the empty label for nothing, one row per key in order", () => {
  const { container } = render(<ValueTable value={{}} emptyLabel="Nothing here" />);
  expect(container.textContent).toBe("Nothing here");
  cleanup();
  render(<ValueTable value={{ zeta: 1, alpha: "x" }} />);
  expect([...document.querySelectorAll(".vv-key")].map((k) => k.textContent)).toEqual(["zeta", "alpha"]);
});

test("output files: a refused open shows its text; the copy mark lasts 1.5 s and moves with a newer copy", async () => {
  vi.useFakeTimers();
  const writes: string[] = [];
  Object.defineProperty(navigator, "clipboard", {
    value: { writeText: async (t: string) => void writes.push(t) },
    configurable: true,
  });
  render(<OutputPathsList paths={["/o/a.png", "/o/b.png"]} />);
  await act(async () => fireEvent.click(screen.getByText("a.png")));
  expect(screen.getByText("Could not open: File is gone")).toBeTruthy();
  await act(async () => fireEvent.click(screen.getAllByTitle("Open containing folder")[1]));
  expect(bridge.callsOf("open_folder_path")).toEqual([{ path: "/o/b.png" }]);
  expect(screen.queryByText(/Could not open/)).toBeNull();

  const copyButtons = () => [...document.querySelectorAll<HTMLElement>(".exec-path-copy")];
  const marks = () => copyButtons().map((b) => b.textContent);
  await act(async () => fireEvent.click(copyButtons()[0]));
  expect(marks()).toEqual(["check", "content_copy"]);
  await act(async () => void vi.advanceTimersByTime(1000));
  await act(async () => fireEvent.click(copyButtons()[1]));
  expect(marks()).toEqual(["content_copy", "check"]);
  await act(async () => void vi.advanceTimersByTime(600));
  expect(marks()).toEqual(["content_copy", "check"]);
  await act(async () => void vi.advanceTimersByTime(900));
  expect(marks()).toEqual(["content_copy", "content_copy"]);
  expect(writes).toEqual(["/o/a.png", "/o/b.png"]);
});
