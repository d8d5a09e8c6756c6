import { describe, expect, it } from "vitest";
import {
  addToFileList,
  fileItemLabel,
  parseFileList,
  removeFromFileList,
  serializeFileList,
  showsThumbnail,
} from "./fileList";

describe("parseFileList", () => {
  it.each([
    [undefined, []],
    ["", []],
    ["  \n ", []],
    ["[]", []],
    ['["/a.png", "", null, 0, false, "https://x/y.jpg"]', ["/a.png", "https://x/y.jpg"]],
    ["/a.png\r\n  https://x/y.jpg  \n\n", ["/a.png", "https://x/y.jpg"]],
    // a broken JSON text is read as lines, never rejected
    ['["/a.png",', ['["/a.png",']],
    ['  ["/b.png"]  ', ["/b.png"]],
  ])("%j", (value, list) => expect(parseFileList(value)).toEqual(list));
});

describe("round trips", () => {
  it("a hand-written two-line value becomes JSON at the first change; removing the last row writes empty text", () => {
    const items = parseFileList("/home/u/a.png\nhttps://e.com/b.jpg");
    const afterRemove = serializeFileList(removeFromFileList(items, 0));
    expect(afterRemove).toBe('["https://e.com/b.jpg"]');
    expect(serializeFileList(removeFromFileList(parseFileList(afterRemove), 0))).toBe("");
  });

  it("serialise then parse gives the list back, also for awkward paths", () => {
    const list = ["/tmp/a b.png", 'C:\\x\\"q".jpg', "https://e.com/?a=[1]"];
    expect(parseFileList(serializeFileList(list))).toEqual(list);
  });

  it("adding skips duplicates and empties and keeps picked order", () => {
    expect(addToFileList(["/a"], ["/a", "", "/c", "/b", "/c"])).toEqual(["/a", "/c", "/b"]);
  });
});

describe("rows", () => {
  it.each([
    ["file", "/x/shot.PNG", true],
    ["file", "/x/doc.pdf", false],
    ["image", "/x/noext", true],
  ] as const)("%s %s thumbnail %s", (kind, item, thumb) => expect(showsThumbnail(kind, item)).toBe(thumb));

  it("labels longer than 40 characters keep the last 38", () => {
    const long = "/" + "a".repeat(30) + "/0123456789.png";
    expect(fileItemLabel(long)).toBe("…" + long.slice(-38));
    expect(fileItemLabel(long).length).toBe(39);
    expect(fileItemLabel("a".repeat(40))).toBe("a".repeat(40));
  });
});
