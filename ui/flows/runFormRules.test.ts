import { afterEach, describe, expect, it } from "vitest";
import {
  chooseLoadedProfile,
  engineLabel,
  flowNeedsBrowser,
  initialInputValues,
  inputWidget,
  mayRun,
  numberFromField,
  readRememberedProfileId,
  rememberProfileId,
  runHintKey,
  showsTypeBadge,
} from "./runFormRules";
import type { FlowInputDef } from "../shell/records";

afterEach(() => localStorage.clear());

describe("may-run rule", () => {
  const defs: FlowInputDef[] = [
    { name: "ok", typeName: "boolean", required: true },
    { name: "n", typeName: "number", required: true },
    { name: "note" },
  ];
  it.each([
    ["all required set, no browser", { ok: true, n: 3 }, false, null, true],
    ["required checkbox unticked", { ok: false, n: 3 }, false, null, false],
    ["required number 0 (an emptied field)", { ok: true, n: 0 }, false, null, false],
    ["required value missing", { n: 3 }, false, null, false],
    ["optional empty text is fine", { ok: true, n: 1, note: "" }, false, null, true],
    ["browser needed without profile", { ok: true, n: 1 }, true, null, false],
    ["browser needed with profile", { ok: true, n: 1 }, true, "p1", true],
  ])("%s", (_label, values, needsBrowser, profileId, expected) => {
    expect(mayRun(defs, values, needsBrowser, profileId)).toBe(expected);
  });

  it("the hint names the missing profile before the missing fields", () => {
    expect(runHintKey(true, null)).toBe("wf.detail.needProfile");
    expect(runHintKey(true, "p")).toBe("wf.detail.fillRequired");
    expect(runHintKey(false, null)).toBe("wf.detail.fillRequired");
  });
});

describe("flow file rules", () => {
  it.each([
    [{ nodes: [{ type: "click" }, { type: "goto" }] }, true],
    [{ nodes: [{ type: "browser_session" }] }, true],
    [{ nodes: [{ type: "http" }] }, false],
    [null, false],
    [{ nodes: "x" }, false],
  ])("needs browser %j → %s", (flow, needs) => expect(flowNeedsBrowser(flow)).toBe(needs));

  it("initial values: vars entry, else default, else empty text; null counts as absent", () => {
    const defs: FlowInputDef[] = [
      { name: "a", default: "d" },
      { name: "b", default: 5 },
      { name: "c", default: null },
      { name: "d", default: false },
    ];
    expect(initialInputValues(defs, { vars: { a: "from-vars", b: null } })).toEqual({
      a: "from-vars",
      b: 5,
      c: "",
      d: false,
    });
  });

  it("widgets in rule order, with the type badge", () => {
    expect(inputWidget({ name: "x", typeName: "boolean", options: ["a"] })).toBe("boolean");
    expect(inputWidget({ name: "x", typeName: "file" })).toBe("files");
    expect(inputWidget({ name: "x", typeName: "string", options: ["a"] })).toBe("select");
    expect(inputWidget({ name: "x", typeName: "select" })).toBe("select");
    expect(inputWidget({ name: "x", typeName: "textarea" })).toBe("text");
    expect(showsTypeBadge({ name: "x", typeName: "textarea" })).toBe(true);
    expect(showsTypeBadge({ name: "x", typeName: "string" })).toBe(false);
  });

  it.each([
    ["", 0],
    ["abc", 0],
    ["-", 0],
    ["1.5", 1.5],
    ["-3", -3],
  ])("number field %j stores %s", (text, n) => expect(numberFromField(text)).toBe(n));
});

describe("profile choice on load", () => {
  const profiles = [
    { id: "p1", name: "One", headlessOverride: null },
    { id: "p2", name: "Two", headlessOverride: true },
  ];
  it("remembered when listed, else the first, else none", () => {
    expect(chooseLoadedProfile(profiles, "p2")).toEqual({ profileId: "p2", headless: true });
    expect(chooseLoadedProfile(profiles, "gone")).toEqual({ profileId: "p1", headless: false });
    expect(chooseLoadedProfile([], "p1")).toBeNull();
  });

  it("remembers through local storage", () => {
    expect(readRememberedProfileId()).toBeNull();
    rememberProfileId("p2");
    expect(readRememberedProfileId()).toBe("p2");
  });

  it("labels known engines and passes others through", () => {
    expect(engineLabel("chrome-cdp")).toBe("Chrome");
    expect(engineLabel("zivuzove")).toBe("ZivuzOve");
    expect(engineLabel("cloak")).toBe("cloak");
  });
});
