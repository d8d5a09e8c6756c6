import { describe, expect, it } from "vitest";
import {
  flowGroupKey,
  groupFlowsByPrefix,
  hashHue,
  isInternalFlow,
  storeInstallStatus,
  tagChips,
  tagList,
  visibleFlows,
} from "./catalogModel";
import type { FlowSummary } from "../shell/records";

const flow = (id: string, extra: Partial<FlowSummary> = {}): FlowSummary => ({ id, ...extra });
const ids = (list: FlowSummary[]) => list.map((f) => f.id);
const base = { search: "", tagFilter: null, sortOrder: "newest" as const, showInternal: false };

describe("internal flows", () => {
  it.each([
    ["diag-login", true],
    ["_diag_page", true],
    ["DIAG-x", true],
    ["diagnose-page", false],
    ["__diag-x", false],
    ["my-diag-x", false],
  ])("%s internal: %s", (id, internal) => expect(isInternalFlow({ id })).toBe(internal));

  it("with only internal flows nothing is visible until the toggle is on, then they group under diag", () => {
    const flows = [flow("diag-a"), flow("_diag-b")];
    expect(visibleFlows(flows, base)).toEqual([]);
    const shown = visibleFlows(flows, { ...base, showInternal: true });
    expect(groupFlowsByPrefix(shown, "", null)).toEqual([{ key: "diag", flows: shown }]);
  });
});

describe("search, tag filter and sort", () => {
  const flows = [
    flow("alpha", { title: "Post Video", modifiedAt: 1, tags: ["x"] }),
    flow("beta", { description: "posts a photo", modifiedAt: 3, tags: ["y"] }),
    flow("gamma", { title: "Zeta", modifiedAt: 2, tags: ["x"] }),
  ];

  it("matches id, title and description case-insensitively; blanks alone do not filter", () => {
    expect(ids(visibleFlows(flows, { ...base, search: "POST" }))).toEqual(["beta", "alpha"]);
    expect(ids(visibleFlows(flows, { ...base, search: "   " }))).toEqual(["beta", "gamma", "alpha"]);
  });

  it("a trailing blank is kept in the needle", () => {
    expect(ids(visibleFlows(flows, { ...base, search: "post " }))).toEqual(["alpha"]);
  });

  it("the tag filter is exact, and sorts are stable", () => {
    expect(ids(visibleFlows(flows, { ...base, tagFilter: "x", sortOrder: "oldest" }))).toEqual(["alpha", "gamma"]);
    const same = [flow("b", { modifiedAt: 5 }), flow("a", { modifiedAt: 5 }), flow("c", { modifiedAt: 5 })];
    expect(ids(visibleFlows(same, base))).toEqual(["b", "a", "c"]);
    expect(ids(visibleFlows(flows, { ...base, sortOrder: "name" }))).toEqual(["beta", "alpha", "gamma"]);
  });

  it("the tag list ignores search and tag filter, skips internal flows, and uses code-unit order", () => {
    const withInternal = [...flows, flow("diag-z", { tags: ["internal"] }), flow("d", { tags: ["B", "a"] })];
    expect(tagList(withInternal, false)).toEqual(["B", "a", "x", "y"]);
    expect(tagList(withInternal, true)).toEqual(["B", "a", "internal", "x", "y"]);
  });
});

describe("grouping", () => {
  it.each([
    ["shop-post-video", "shop"],
    ["Shop_upload", "shop"],
    ["_diag-page", "diag"],
    ["-odd", "-odd"],
    ["x2y.z", "x2y"],
  ])("key of %s is %s", (id, key) => expect(flowGroupKey(id)).toBe(key));

  it("groups shared keys, then puts single keys in the last group in sort order", () => {
    const sorted = [flow("shop-a"), flow("news-a"), flow("shop-b"), flow("misc")];
    const groups = groupFlowsByPrefix(sorted, "", null);
    expect(groups.map((g) => [g.key, ids(g.flows)])).toEqual([
      ["shop", ["shop-a", "shop-b"]],
      ["", ["news-a", "misc"]],
    ]);
  });

  it("orders groups by size, then key; a search or tag gives one group without heading", () => {
    const sorted = [flow("b-1"), flow("a-1"), flow("b-2"), flow("a-2"), flow("c-1"), flow("c-2"), flow("c-3")];
    expect(groupFlowsByPrefix(sorted, "", null).map((g) => g.key)).toEqual(["c", "a", "b"]);
    expect(groupFlowsByPrefix(sorted, "x", null)).toEqual([{ key: null, flows: sorted }]);
    expect(groupFlowsByPrefix(sorted, "", "t")).toEqual([{ key: null, flows: sorted }]);
  });
});

describe("tag chips", () => {
  const ten = Array.from({ length: 10 }, (_, i) => `t${i}`);
  const shown = (chips: ReturnType<typeof tagChips>) =>
    chips.map((c) => (c.kind === "tag" ? c.tag : c.kind === "expand" ? `+${c.hidden}` : c.kind));

  it("ten tags with the tenth selected: all, first eight, the tenth and +1", () => {
    expect(shown(tagChips(ten, "t9", false))).toEqual([
      "all",
      "t0",
      "t1",
      "t2",
      "t3",
      "t4",
      "t5",
      "t6",
      "t7",
      "t9",
      "+1",
    ]);
  });

  it("expanded shows every tag and a collapse chip; eight or fewer need neither", () => {
    expect(shown(tagChips(ten, null, true))).toEqual(["all", ...ten, "collapse"]);
    expect(shown(tagChips(ten.slice(0, 8), null, false))).toEqual(["all", ...ten.slice(0, 8)]);
    expect(tagChips([], null, false)).toEqual([]);
  });
});

describe("hashHue", () => {
  it.each([
    ["abc", 234],
    ["", 0],
  ])("%s", (tag, hue) => expect(hashHue(tag)).toBe(hue));

  it("wraps to a signed 32-bit value", () => {
    let h = 0;
    for (const ch of "ai-browser-automation") h = (h * 31 + ch.charCodeAt(0)) % 2 ** 32;
    const signed = h >= 2 ** 31 ? h - 2 ** 32 : h;
    expect(hashHue("ai-browser-automation")).toBe(Math.abs(signed) % 360);
  });
});

describe("store status", () => {
  const store = {
    flows: [
      { slug: "a", latest_version: "2.0" },
      { slug: "b", latest_version: "1.0" },
      { slug: "c", latest_version: "1.0" },
    ],
    installed: [
      { slug: "a", version: "1.0" },
      { slug: "b", version: "1.0", locally_modified: true },
      { slug: "x", version: "1.0" },
    ],
  };
  it.each([
    ["a", "outdated"],
    ["b", "modified"],
    ["c", "none"],
    ["x", "none"],
  ])("%s is %s", (id, status) => expect(storeInstallStatus(id, store)).toBe(status));
});
