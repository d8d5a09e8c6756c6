import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { AppShell } from "../shell/AppShell";
import { useLocaleStore } from "../shell/i18n/locale";
import type { LibraryItem, RestApiInfo } from "../shell/records";
import { resetShellForTest, useShellStore } from "../shell/shellState";
import { installFakeBridge, removeFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { librarySrc } from "./libraryModel";

const item = (fileName: string, mediaType: string, dateFolder: string): LibraryItem => ({
  path: `/out/${dateFolder || "loose"}/${fileName}`,
  fileName,
  mediaType,
  url: `/library/${dateFolder ? `${dateFolder}/` : ""}${encodeURIComponent(fileName)}`,
  modifiedUnix: 0,
  dateFolder,
});

const ITEMS = [
  item("cat.png", "image", "2026-12-15"),
  item("clip.webm", "video", "2026-12-15"),
  item("notes.pdf", "file", "2026-12-14"),
  item("dog.jpg", "image", ""),
];
const API: Partial<RestApiInfo> = { running: true, baseUrl: "http://127.0.0.1:3890", enabled: true };

let bridge: FakeBridge;
beforeEach(() => {
  resetShellForTest();
  useLocaleStore.setState({ locale: "en" });
  bridge = installFakeBridge({
    list_library_items: ITEMS,
    get_rest_api_info: API,
    get_library_media_token: "tok/+=",
    get_profile_settings: { effectiveOutputDir: "/out" },
    open_folder_path: true,
    list_open_browsers: [],
  });
});
afterEach(() => {
  cleanup();
  removeFakeBridge();
});

async function openLibrary() {
  render(<AppShell />);
  await act(async () => {});
  fireEvent.click(document.querySelector('[data-nav="library"]')!);
  // the screen's code loads on its first opening; the media token comes by a command of its own
  await waitFor(() => expect(document.querySelector(".library-count")).not.toBeNull());
  await waitFor(() => expect(bridge.callsOf("get_library_media_token").length).toBeGreaterThan(0));
  await act(async () => {});
}
const cards = () =>
  [...document.querySelectorAll(".thumb-card")].map((c) => c.querySelector(".thumb-name")?.textContent);
const count = () => document.querySelector(".library-count")?.textContent;
const search = (text: string) =>
  fireEvent.change(document.querySelector(".library-search input")!, { target: { value: text } });

describe("library grid", () => {
  test("the tabs narrow the grid and the count, the header still counts every file", async () => {
    await openLibrary();
    expect(cards()).toEqual(["cat.png", "clip.webm", "notes.pdf", "dog.jpg"]);
    expect(count()).toBe("4 files");
    fireEvent.click(document.querySelector('[data-filter="image"]')!);
    expect(cards()).toEqual(["cat.png", "dog.jpg"]);
    expect(count()).toBe("2 files");
    expect(document.querySelector(".header-counters")?.textContent).toContain("4");
    fireEvent.click(document.querySelector('[data-filter="video"]')!);
    expect(count()).toBe("1 file");
  });

  test("images load lazily from the local HTTP API; videos and documents show an icon; a missing date shows —", async () => {
    await openLibrary();
    const img = document.querySelector(".thumb-image") as HTMLImageElement;
    expect(img.getAttribute("src")).toBe("http://127.0.0.1:3890/library/2026-12-15/cat.png?t=tok%2F%2B%3D");
    expect(img.getAttribute("loading")).toBe("lazy");
    expect(img.hasAttribute("crossorigin")).toBe(false);
    expect([...document.querySelectorAll(".thumb-video")].map((e) => e.textContent)).toEqual(["movie", "draft"]);
    expect([...document.querySelectorAll(".thumb-date")].map((e) => e.textContent)).toEqual([
      "2026-12-15",
      "2026-12-15",
      "2026-12-14",
      "—",
    ]);
  });

  test.each([
    ["part of a day folder matches every file of it", "12-15", ["cat.png", "clip.webm"], "2/4 files"],
    ["case and spaces around the text are ignored", "  CAT ", ["cat.png"], "1/4 files"],
    [
      "spaces only match everything, counted as a search",
      "   ",
      ["cat.png", "clip.webm", "notes.pdf", "dog.jpg"],
      "4/4 files",
    ],
  ])("search: %s", async (_name, text, shown, shownCount) => {
    await openLibrary();
    search(text);
    expect(cards()).toEqual(shown);
    expect(count()).toBe(shownCount);
  });

  test("empty and no-match states", async () => {
    await openLibrary();
    search("zebra");
    expect(screen.getByText("Nothing matches")).toBeTruthy();
    expect(screen.getByText("No file name or date folder contains “zebra”.")).toBeTruthy();
    fireEvent.click(screen.getByText("Clear search"));
    expect(cards()).toHaveLength(4);
    act(() => useShellStore.getState().patch({ libraryItems: [] }));
    expect(screen.getByText("Library is empty")).toBeTruthy();
    expect(document.querySelector(".library-empty .material-symbols-outlined")?.textContent).toBe("photo_library");
  });
});

describe("selection, preview and actions", () => {
  test("the first card of the tab is the selection until one is chosen; a vanished choice falls back to it", async () => {
    await openLibrary();
    expect(document.querySelector(".thumb-card.active .thumb-name")?.textContent).toBe("cat.png");
    fireEvent.click(document.querySelectorAll(".thumb-open")[1]);
    expect(document.querySelector(".thumb-card.active .thumb-name")?.textContent).toBe("clip.webm");
    const video = document.querySelector(".preview-modal-box video") as HTMLVideoElement;
    expect(video.getAttribute("src")).toBe("http://127.0.0.1:3890/library/2026-12-15/clip.webm?t=tok%2F%2B%3D");
    expect(video.controls).toBe(true);
    fireEvent.click(document.querySelector(".modal-overlay")!);
    expect(document.querySelector(".preview-modal-box")).toBeNull();
    act(() => useShellStore.getState().patch({ libraryItems: ITEMS.filter((i) => i.fileName !== "clip.webm") }));
    expect(document.querySelector(".thumb-card.active .thumb-name")?.textContent).toBe("cat.png");
  });

  test("a document opens in the preview as a link only, with '-' for a missing date folder", async () => {
    bridge.answers.set("list_library_items", [item("notes.pdf", "file", "")]);
    await openLibrary();
    fireEvent.click(document.querySelector(".thumb-open")!);
    const body = document.querySelector(".preview-modal-body")!;
    expect(body.querySelector("img, video")).toBeNull();
    const link = body.querySelector(".preview-video a") as HTMLAnchorElement;
    expect(link.getAttribute("href")).toBe("http://127.0.0.1:3890/library/notes.pdf?t=tok%2F%2B%3D");
    expect(link.target).toBe("_blank");
    expect(body.querySelector(".preview-date-folder")?.textContent).toBe("-");
  });

  test("a card's folder button opens its folder, the toolbar's the output folder; copy gives path and link", async () => {
    const writeText = vi.fn(() => Promise.resolve());
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    await openLibrary();
    fireEvent.click(document.querySelector('.thumb-card [data-action="folder"]')!);
    fireEvent.click(document.querySelector(".library-open-output")!);
    await act(async () => {});
    expect(bridge.callsOf("open_folder_path")).toEqual([{ path: "/out/2026-12-15" }, { path: "/out" }]);
    const toasts = document.querySelectorAll(".toast").length;
    fireEvent.click(document.querySelector('.thumb-card [data-action="copy-path"]')!);
    fireEvent.click(document.querySelector('.thumb-card [data-action="copy-link"]')!);
    expect(writeText.mock.calls).toEqual([
      ["/out/2026-12-15/cat.png"],
      ["http://127.0.0.1:3890/library/2026-12-15/cat.png"], // the link others use carries no token
    ]);
    await act(async () => {});
    expect(document.querySelectorAll(".toast").length).toBe(toasts);
  });

  test("the refresh button lists the folder again", async () => {
    await openLibrary();
    const before = bridge.callsOf("list_library_items").length;
    fireEvent.click(document.querySelector(".library-refresh")!);
    expect(bridge.callsOf("list_library_items").length).toBe(before + 1);
  });
});

test("with the local HTTP API off, or the media token not known, the files come through the asset protocol", () => {
  const cat = ITEMS[0];
  const asset = (p: string) => `asset://localhost/${encodeURIComponent(p)}`;
  expect(librarySrc(cat, "http://127.0.0.1:3890", true, asset, "k")).toBe(
    "http://127.0.0.1:3890/library/2026-12-15/cat.png?t=k",
  );
  expect(librarySrc({ ...cat, url: "/library/a.png?x=1" }, "http://127.0.0.1:3890", true, asset, "k")).toBe(
    "http://127.0.0.1:3890/library/a.png?x=1&t=k",
  );
  expect(librarySrc(cat, "http://127.0.0.1:3890", true, asset)).toBe("asset://localhost/%2Fout%2F2026-12-15%2Fcat.png");
  expect(librarySrc(cat, "http://127.0.0.1:3890", false, asset)).toBe(
    "asset://localhost/%2Fout%2F2026-12-15%2Fcat.png",
  );
  expect(librarySrc(cat, "", true, asset)).toBe("asset://localhost/%2Fout%2F2026-12-15%2Fcat.png");
});

test("a large folder renders a page of cards at a time, the next when the end of the grid nears the view", async () => {
  const observed: Array<(entries: Array<{ isIntersecting: boolean }>) => void> = [];
  vi.stubGlobal(
    "IntersectionObserver",
    class {
      constructor(callback: (entries: Array<{ isIntersecting: boolean }>) => void) {
        observed.push(callback);
      }
      observe() {}
      disconnect() {}
    },
  );
  bridge.answers.set(
    "list_library_items",
    Array.from({ length: 230 }, (_, i) => item(`shot-${i}.png`, "image", "2026-12-15")),
  );
  await openLibrary();
  expect(cards()).toHaveLength(200);
  expect(count()).toBe("230 files");
  act(() => observed.at(-1)!([{ isIntersecting: true }]));
  expect(cards()).toHaveLength(230);
  expect(document.querySelector(".gallery-more")).toBeNull();
  search("shot-22");
  expect(cards()).toEqual(["shot-22", ...Array.from({ length: 10 }, (_, i) => `shot-22${i}`)].map((n) => `${n}.png`));
  vi.unstubAllGlobals();
}, 20000);
