import { afterEach, describe, expect, test } from "vitest";
import { lookup } from "../shell/i18n/locale";
import { chartDayLabel, chartDays, chartScale, formatSavedTime, recentStatusChip, successRate } from "./dashboardModel";

const en = (key: string, params?: Record<string, unknown>) => lookup("en", key, params);

describe("formatSavedTime", () => {
  test.each([
    [0, "0", "sec"],
    [499, "0", "sec"],
    [59_999, "60", "sec"],
    [60_000, "1", "min"],
    [3_599_999, "59", "min"],
    [3_600_000, "1", "h"],
    [3_900_000, "1h 5m", ""],
    [86_399_999, "23h 59m", ""],
    [86_400_000, "1d 0h", ""],
    [90_000_000, "1d 1h", ""],
  ])("%s ms", (ms, value, unit) => expect(formatSavedTime(ms, en)).toEqual({ value, unit }));

  test("Vietnamese units", () => {
    const vi = (key: string) => lookup("vi", key);
    expect([
      formatSavedTime(1000, vi).unit,
      formatSavedTime(120_000, vi).unit,
      formatSavedTime(7_200_000, vi).unit,
    ]).toEqual(["giây", "phút", "giờ"]);
  });
});

test("success rate", () => {
  expect(successRate(null)).toBe("—");
  expect(successRate({ total: 0, completed: 0 })).toBe("—");
  expect(successRate({ total: 3, completed: 2 })).toBe("67%");
  expect(successRate({ total: 8 })).toBe("0%");
});

describe("the 30 chart days", () => {
  const realTz = process.env.TZ;
  afterEach(() => {
    process.env.TZ = realTz;
  });

  test("local days oldest first, missing days as zeros, the scale at least 1", () => {
    const days = chartDays(
      [
        { day: "2026-12-15", total: 4, ok: 3, err: 1 },
        { day: "2026-11-16", total: 9, ok: 9, err: 0 },
        { day: "2026-11-15", total: 7, ok: 7, err: 0 },
      ],
      new Date(2026, 11, 15, 23, 59),
    );
    expect(days).toHaveLength(30);
    expect(days[0]).toEqual({ day: "2026-11-16", total: 9, ok: 9, err: 0 });
    expect(days[29]).toEqual({ day: "2026-12-15", total: 4, ok: 3, err: 1 });
    expect(days[1]).toEqual({ day: "2026-11-17", total: 0, ok: 0, err: 0 });
    expect(chartScale(days)).toBe(9);
    expect(chartScale(chartDays([], new Date(2026, 0, 1)))).toBe(1);
    expect(days.map((d, i) => chartDayLabel(i, d.day)).join("|")).toBe(
      "16| | | | |21| | | | |26| | | | |01| | | | |06| | | | |11| | | | ",
    );
  });

  test("calendar days across daylight-saving changes, one key each", () => {
    // 00:30 on the day after clocks went forward: 24 h before that is 23:30 two days back.
    for (const [tz, y, m, d] of [
      ["Europe/Berlin", 2026, 2, 30],
      ["America/New_York", 2026, 2, 9],
      ["Australia/Sydney", 2026, 9, 5],
    ] as const) {
      process.env.TZ = tz;
      const local = new Date(y, m, d, 0, 30);
      const keys = chartDays([], local).map((d) => d.day);
      expect(new Set(keys).size, tz).toBe(30);
      const last = new Date(local.getFullYear(), local.getMonth(), local.getDate());
      expect(keys[29], tz).toBe(
        `${last.getFullYear()}-${String(last.getMonth() + 1).padStart(2, "0")}-${String(last.getDate()).padStart(2, "0")}`,
      );
      for (let i = 1; i < 30; i++) {
        const [y0, m0, d0] = keys[i - 1].split("-").map(Number);
        const next = new Date(Date.UTC(y0, m0 - 1, d0 + 1));
        expect(keys[i], tz).toBe(next.toISOString().slice(0, 10));
      }
    }
  });
});

test("recent run chips", () => {
  expect(["done", "error", "interrupted", "running", "cancelled", "queued"].map(recentStatusChip)).toEqual([
    "chip chip-dot chip-ok",
    "chip chip-dot chip-danger",
    "chip chip-dot chip-danger",
    "chip chip-dot chip-accent chip-live",
    "chip chip-dot",
    "chip chip-dot",
  ]);
});
