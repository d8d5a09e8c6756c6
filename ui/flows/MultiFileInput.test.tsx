import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { installFakeBridge, removeFakeBridge } from "../test/fakeBridge";
import { MultiFileInput } from "./MultiFileInput";

const ITEMS = [
  { path: "/out/2026-12-15/cat.png", fileName: "cat.png", mediaType: "image", url: "/library/2026-12-15/cat.png" },
  {
    path: "/out/2026-12-15/clip.webm",
    fileName: "clip.webm",
    mediaType: "video",
    url: "/library/2026-12-15/clip.webm",
  },
];
const asset = (path: string) => `asset://localhost/${encodeURIComponent(path)}`;

afterEach(() => {
  cleanup();
  removeFakeBridge();
});

function openPicker(value = "") {
  let written = value;
  render(<MultiFileInput name="photos" kind="image" value={value} onChange={(v) => (written = v)} />);
  fireEvent.click(screen.getByTitle("Library / Upload / URL"));
  return () => written;
}

const thumbs = () => [...document.querySelectorAll(".fpk-thumb")].map((i) => i.getAttribute("src"));

describe("the picker's library thumbnails", () => {
  it.each([
    [
      "the API serving: its address with the window's media token",
      { get_rest_api_info: { baseUrl: "http://127.0.0.1:3890/", running: true }, get_library_media_token: "t/k=" },
      {},
      "http://127.0.0.1:3890/library/2026-12-15/cat.png?t=t%2Fk%3D",
    ],
    [
      "the API off: the asset protocol",
      { get_rest_api_info: { baseUrl: "http://127.0.0.1:3890", running: false }, get_library_media_token: "tk" },
      {},
      asset(ITEMS[0].path),
    ],
    [
      "no status: the fallback address, with the token",
      { get_library_media_token: "tk" },
      { get_rest_api_info: "down" },
      "http://localhost:3890/library/2026-12-15/cat.png?t=tk",
    ],
    [
      "no token: the asset protocol",
      { get_rest_api_info: { baseUrl: "http://127.0.0.1:3890", running: true } },
      { get_library_media_token: "refused" },
      asset(ITEMS[0].path),
    ],
  ])("%s", async (_name, answers, failures, src) => {
    installFakeBridge({ list_library_items: ITEMS, ...answers }, failures);
    openPicker();
    await waitFor(() => expect(thumbs()).toEqual([src]));
    // an image input is not offered the video
    expect(screen.queryByText("clip.webm")).toBeNull();
  });
});

it("a file picked from disk shows its thumbnail through the asset protocol", async () => {
  installFakeBridge({ list_library_items: [], "plugin:dialog|open": ["/home/me/Pictures/dog.PNG"] });
  const written = openPicker();
  fireEvent.click(screen.getByText(/Upload/));
  fireEvent.click(screen.getByText(/Browse files/));
  await waitFor(() => expect(written()).toBe('["/home/me/Pictures/dog.PNG"]'));
  cleanup();
  render(<MultiFileInput name="photos" kind="file" value={written()} onChange={() => undefined} />);
  expect(document.querySelector(".fp-image-thumb")?.getAttribute("src")).toBe(asset("/home/me/Pictures/dog.PNG"));
});
