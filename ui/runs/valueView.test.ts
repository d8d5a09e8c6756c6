import { expect, test } from "vitest";
import { valueTableRows, valueView } from "./valueView";

const LONG = "x".repeat(221);
const URL500 = "https://a.example/" + "p".repeat(482);

test.each<[string, unknown, unknown]>([
  [
    "binary before everything",
    { omitted: "binary", bytes: 2048, truncated: "t", list_truncated: [1] },
    { kind: "binary", sizeKb: 2 },
  ],
  ["binary of 300 bytes has no size", { omitted: "binary", bytes: 300 }, { kind: "binary", sizeKb: null }],
  ["binary without bytes", { omitted: "binary" }, { kind: "binary", sizeKb: null }],
  ["cut list", { list_truncated: [1, 2, 3], total_items: 50 }, { kind: "cutList", items: [1, 2, 3], total: 50 }],
  [
    "cut text wins over a list beside it",
    { list_truncated: [1], truncated: "abc", total_chars: 9000 },
    { kind: "cutText", text: "abc", total: 9000 },
  ],
  ["a list is not a marker", [{ omitted: "binary" }], { kind: "json", value: [{ omitted: "binary" }] }],
  ["omitted other than binary is an object", { omitted: "text" }, { kind: "json", value: { omitted: "text" } }],
  ["null", null, { kind: "null" }],
  ["absent", undefined, { kind: "null" }],
  ["false", false, { kind: "bool", value: false }],
  ["zero", 0, { kind: "number", value: 0 }],
  ["link, trimmed, any case", "  HTTPS://a.example/x \n", { kind: "link", url: "HTTPS://a.example/x" }],
  ["link of 500 characters stays whole", URL500, { kind: "link", url: URL500 }],
  ["bare scheme is text", "http://", { kind: "text", text: "http://" }],
  ["a space inside is not a link", "https://a.example/x y", { kind: "text", text: "https://a.example/x y" }],
  ["other scheme is text", "javascript:alert(1)", { kind: "text", text: "javascript:alert(1)" }],
  ["220 characters", "y".repeat(220), { kind: "text", text: "y".repeat(220) }],
  ["221 characters", LONG, { kind: "longText", text: LONG }],
  ["object", { a: 1 }, { kind: "json", value: { a: 1 } }],
])("%s", (_, value, view) => expect(valueView(value)).toEqual(view));

test("value table rows", () => {
  expect(valueTableRows(null)).toEqual({ empty: true });
  expect(valueTableRows({})).toEqual({ empty: true });
  expect(valueTableRows([1, 2])).toEqual({ empty: false, single: true, rows: [["", [1, 2]]] });
  expect(valueTableRows("s")).toEqual({ empty: false, single: true, rows: [["", "s"]] });
  expect(valueTableRows({ b: 1, a: 2 })).toEqual({
    empty: false,
    single: false,
    rows: [
      ["b", 1],
      ["a", 2],
    ],
  });
});
