import { expect, test } from "vitest";
import { galleryItems, queueCounts, selectedLibraryItem } from "./navigation";
import type { LibraryItem } from "./records";

test("queue counts group the task statuses", () => {
  const statuses = ["queued", "pending", "running", "stopping", "completed", "error", "cancelled", "paused"];
  expect(
    queueCounts({ items: statuses.map((status, i) => ({ id: String(i), status })), openBrowserProfileIds: [] }),
  ).toEqual({
    queued: 2,
    running: 2,
    completed: 1,
    failed: 1,
  });
});

const item = (path: string, mediaType: string) => ({ path, mediaType }) as LibraryItem;
const items = [item("/a.png", "image"), item("/b.mp4", "video"), item("/c.png", "image")];

test.each<[string, "all" | "image" | "video", string | null, string | null]>([
  ["the chosen item", "all", "/b.mp4", "/b.mp4"],
  ["the first item when the chosen one is filtered out", "image", "/b.mp4", "/a.png"],
  ["the first item when none is chosen", "video", null, "/b.mp4"],
  ["nothing in an empty gallery", "video", "/x", null],
])("selected library item: %s", (_, filter, chosen, expected) => {
  const gallery = filter === "video" && chosen === "/x" ? [] : galleryItems(items, filter);
  expect(selectedLibraryItem(gallery, chosen)?.path ?? null).toBe(expected);
});
