import { describe, expect, test } from "vitest";
import {
  BAR_AMBER,
  BAR_BLUE,
  BAR_GREEN,
  BAR_RED,
  capacityLevel,
  formatMegabytes,
  ramBarColour,
  runStatusBadgeClass,
  usageFill,
} from "./resourcesModel";

describe("formatMegabytes", () => {
  test.each([
    [undefined, "—"],
    [null, "—"],
    [Number.NaN, "—"],
    [0, "0 MB"],
    [12.4, "12 MB"],
    [1023.4, "1023 MB"],
    [1023.6, "1024 MB"],
    [1024, "1.00 GB"],
    [1536, "1.50 GB"],
    [10 * 1024 + 5, "10.00 GB"],
  ])("%s MB shows as %s", (mb, text) => {
    expect(formatMegabytes(mb as number | null | undefined)).toBe(text);
  });
});

describe("bar levels", () => {
  test.each([
    [0, 4, 0, BAR_GREEN],
    [2, 4, 50, BAR_GREEN],
    [3, 4, 75, BAR_AMBER],
    [4, 5, 80, BAR_AMBER],
    [5, 6, 83, BAR_RED],
    [4, 4, 100, BAR_RED],
    [9, 4, 100, BAR_RED],
    [1, 0, 0, BAR_GREEN],
    [1, -2, 0, BAR_GREEN],
    [1, 3, 33, BAR_GREEN],
  ])("capacity %s of %s is %s%% in %s", (used, total, percent, colour) => {
    expect(capacityLevel(used, total)).toEqual({ percent, colour });
  });

  test.each([
    [85, BAR_BLUE],
    [85.5, BAR_RED],
    [86, BAR_RED],
    [10, BAR_BLUE],
  ])("system memory at %s%% draws %s", (percent, colour) => {
    expect(ramBarColour(percent)).toBe(colour);
  });

  test.each([
    [-5, 0],
    [42.5, 42.5],
    [130, 100],
    [undefined, 0],
  ])("a usage bar of %s is filled %s%%", (percent, fill) => {
    expect(usageFill(percent)).toBe(fill);
  });
});

test.each([
  ["running", "badge ok"],
  ["failed", "badge warn"],
  ["error", "badge warn"],
  ["queued", "badge"],
  [undefined, "badge"],
])("a %s run wears %s", (status, cls) => {
  expect(runStatusBadgeClass(status)).toBe(cls);
});
