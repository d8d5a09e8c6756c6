import { describe, expect, test } from "vitest";
import { lookup } from "../shell/i18n/locale";
import { elapsedSeconds, formatRunDuration, formatRunTime, runSourceLabel, runStatusLabel } from "./runFormat";

const en = (key: string, params?: Record<string, unknown>) => lookup("en", key, params);
const vi = (key: string, params?: Record<string, unknown>) => lookup("vi", key, params);

describe("formatRunDuration", () => {
  test.each([
    [0, "<1s"],
    [0.4, "<1s"],
    [0.999, "<1s"],
    [1, "1s"],
    [42, "42s"],
    [59.9, "59s"],
    [60, "1m 0s"],
    [61, "1m 1s"],
    [187, "3m 7s"],
    [3599.9, "59m 59s"],
    [3600, "1h 0m"],
    [7500, "2h 5m"],
    [90061, "25h 1m"],
  ])("%s s reads %s", (s, text) => expect(formatRunDuration(s)).toBe(text));
});

describe("formatRunTime", () => {
  const now = Date.UTC(2026, 11, 15, 12, 0, 0);
  const ago = (s: number) => now / 1000 - s;
  test.each([
    [0, "just now", "vừa xong"],
    [59.5, "just now", "vừa xong"],
    [60, "1 min ago", "1 phút trước"],
    [3599, "59 min ago", "59 phút trước"],
    [3600, "1 h ago", "1 giờ trước"],
    [86399, "23 h ago", "23 giờ trước"],
    [86400, "1 d ago", "1 ngày trước"],
    [6 * 86400, "6 d ago", "6 ngày trước"],
    [7 * 86400 - 1, "6 d ago", "6 ngày trước"],
    [-300, "just now", "vừa xong"],
  ])("%s s ago", (d, english, vietnamese) => {
    expect(formatRunTime(ago(d), en, now)).toBe(english);
    expect(formatRunTime(ago(d), vi, now)).toBe(vietnamese);
  });

  test("from 7 days on, the local short date", () => {
    for (const days of [7, 8, 400]) {
      const t = ago(days * 86400);
      expect(formatRunTime(t, en, now)).toBe(new Date(t * 1000).toLocaleDateString(undefined, { dateStyle: "short" }));
    }
  });
});

test("labels: known statuses translate, others show as they are; sources likewise", () => {
  expect(runStatusLabel("error", en)).toBe("Failed");
  expect(runStatusLabel("interrupted", vi)).toBe("Gián đoạn");
  expect(runStatusLabel("paused", en)).toBe("paused");
  expect(runStatusLabel("constructor", en)).toBe("constructor");
  expect([runSourceLabel("rest"), runSourceLabel("api"), runSourceLabel("cli"), runSourceLabel("toString")]).toEqual([
    "REST",
    "API",
    "cli",
    "toString",
  ]);
});

test("elapsed seconds never go below 0 and are 0 without a start", () => {
  expect(elapsedSeconds(null, 5000)).toBe(0);
  expect(elapsedSeconds(10, 5000)).toBe(0);
  expect(elapsedSeconds(2, 5000)).toBe(3);
});
