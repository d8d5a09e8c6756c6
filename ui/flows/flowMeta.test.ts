import { describe, expect, it } from "vitest";
import {
  aiPrompt,
  COVER_MARKER,
  draftFromSummary,
  importNotice,
  metaSaveMapping,
  resolveCoverSrc,
  revertedToBundledText,
} from "./flowMeta";
import { lookup } from "../shell/i18n/locale";

const asset = (p: string) => `corvane-asset:${p}`;
const en = (key: string, params?: Record<string, unknown>) => lookup("en", key, params);

describe("resolveCoverSrc", () => {
  it.each([
    [null, 3, null],
    ["", 3, null],
    ["/covers/x.jpg", 17, "corvane-asset:/covers/x.jpg?v=17"],
    ["C:\\covers\\x.jpg", 17, "corvane-asset:C:\\covers\\x.jpg?v=17"],
    ["/covers/x.jpg", 0, "corvane-asset:/covers/x.jpg"],
    ["C:/covers/x.jpg", 17, null],
    ["https://e.com/c.png", 17, "https://e.com/c.png"],
  ])("%j v%s", (cover, version, src) => expect(resolveCoverSrc(cover, version, asset)).toBe(src));

  // A cover address makes the window send a GET: only the asset protocol, https and the local API's own address.
  const api = "http://127.0.0.1:3890";
  it.each([
    ["http://127.0.0.1:3890/media/ab.png", "http://127.0.0.1:3890/media/ab.png"],
    ["http://127.0.0.1:3890/library/x.png?t=1", "http://127.0.0.1:3890/library/x.png?t=1"],
    ["asset://localhost/%2Fc%2Fx.jpg", "asset://localhost/%2Fc%2Fx.jpg"],
    ["HTTPS://store.example/c.png", "HTTPS://store.example/c.png"],
    ["http://127.0.0.1:8080/admin/delete", null],
    ["http://127.0.0.1/media/ab.png", null],
    ["http://localhost:3890/media/ab.png", null],
    ["http://127.0.0.1:38900/x", null],
    ["http://[::1]:3890/x", null],
    ["http://example.com/c.png", null],
    ["asset://elsewhere/x", null],
    ["data:image/png;base64,AAAA", null],
    ["file:///etc/passwd", null],
    ["relative/c.png", null],
    ["javascript:alert(1)", null],
  ])("%j", (cover, src) => expect(resolveCoverSrc(cover, 0, asset, api)).toBe(src));

  it("with no API address known only asset and https pass", () => {
    expect(resolveCoverSrc("http://127.0.0.1:3890/media/ab.png", 0, asset, "")).toBeNull();
    expect(resolveCoverSrc("https://e.com/c.png", 0, asset, null)).toBe("https://e.com/c.png");
  });
});

describe("metadata save mapping", () => {
  const summary = {
    id: "shop-a",
    title: "Shop",
    description: "d",
    tags: ["a", "b"],
    coverImage: "/c/cover.jpg",
    coverAuto: true,
    coverVersion: 9,
  };

  it("an untouched editor saves the marker for an automatic cover", () => {
    const d = draftFromSummary(summary);
    expect(d.tagsText).toBe("a, b");
    expect(metaSaveMapping("shop-a", d)).toEqual({
      args: { flowId: "shop-a", title: "Shop", description: "d", tags: ["a", "b"], coverImage: COVER_MARKER },
      patch: {
        title: "Shop",
        description: "d",
        tags: ["a", "b"],
        coverImage: "/c/cover.jpg",
        coverAuto: true,
        coverVersion: 9,
      },
    });
  });

  it("empty texts become null, tags are trimmed with empty entries dropped, a library cover is its path", () => {
    const d = {
      title: "  ",
      description: "",
      tagsText: " ai ,, browser ,  ,đăng bài",
      coverPath: " /lib/p.png ",
      coverVersion: 0,
      coverAuto: false,
    };
    const { args, patch } = metaSaveMapping("f", d);
    expect(args).toEqual({
      flowId: "f",
      title: null,
      description: null,
      tags: ["ai", "browser", "đăng bài"],
      coverImage: "/lib/p.png",
    });
    expect(patch.coverImage).toBe("/lib/p.png");
  });

  it("a removed cover saves null", () => {
    const d = { ...draftFromSummary(summary), coverPath: "", coverAuto: false };
    expect(metaSaveMapping("f", d).args.coverImage).toBeNull();
    expect(metaSaveMapping("f", d).patch.coverImage).toBeNull();
  });

  it("a summary without a cover is not automatic even when flagged", () => {
    expect(draftFromSummary({ id: "x", coverAuto: true, coverImage: null }).coverAuto).toBe(false);
  });
});

describe("action texts", () => {
  it("import notices", () => {
    expect(importNotice({ flowId: "a" }, en)).toBe('Imported "a".');
    expect(importNotice({ flowId: "a-2", renamed: true, warnings: 3 }, en)).toBe(
      'Imported and renamed to "a-2" due to an ID conflict. (3 lint warnings)',
    );
    expect(importNotice({ flowId: "a", warnings: 1 }, en)).toBe('Imported "a". (1 lint warning)');
  });

  it("reverted-to-bundled message names the title, else the id", () => {
    expect(revertedToBundledText({ id: "x", title: "Tiêu đề" })).toBe(
      'Đã xoá bản chỉnh sửa của "Tiêu đề". Flow gốc đi kèm app vẫn còn.',
    );
    expect(revertedToBundledText({ id: "x" })).toBe('Đã xoá bản chỉnh sửa của "x". Flow gốc đi kèm app vẫn còn.');
  });

  it("the AI prompt uses the trimmed goal or the fallback", () => {
    expect(aiPrompt("  post daily ", en)).toBe("Use Zodedaz to build a workflow to post daily.");
    expect(aiPrompt(" ", en)).toBe("Use Zodedaz to build a workflow to …describe your goal….");
  });
});
