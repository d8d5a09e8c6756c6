import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { resetToastsForTest, toast, useToastStore } from "./toast";
import { ToastStack } from "./ToastStack";
import { useLocaleStore } from "./i18n/locale";

const shown = () => useToastStore.getState().toasts.map((t) => `${t.kind}:${t.title}:${t.detail ?? ""}`);

beforeEach(() => {
  vi.useFakeTimers();
  resetToastsForTest();
});
afterEach(() => vi.useRealTimers());

describe("repeat rule", () => {
  test("the same toast 1 s later is dropped, 5 s later shown again; another detail shows at once", () => {
    toast.error("Có lỗi xảy ra", "disk full");
    vi.advanceTimersByTime(1000);
    toast.error("Có lỗi xảy ra", "disk full");
    expect(shown()).toEqual(["error:Có lỗi xảy ra:disk full"]);
    toast.error("Có lỗi xảy ra", "no network");
    expect(shown()).toHaveLength(2);
    vi.advanceTimersByTime(5000);
    toast.error("Có lỗi xảy ra", "no network");
    expect(shown()).toHaveLength(3);
  });

  test("a dropped repeat does not move the time; only the last accepted toast counts", () => {
    toast.error("Saved");
    vi.advanceTimersByTime(3000);
    toast.error("Saved"); // 3 s after acceptance: dropped
    vi.advanceTimersByTime(1500);
    toast.error("Saved"); // 4.5 s after acceptance: shown
    expect(shown()).toEqual(["error:Saved:", "error:Saved:"]);
    toast.error("A");
    toast.error("Saved"); // the last accepted is now "A"
    expect(shown().filter((s) => s === "error:Saved:")).toHaveLength(3);
  });
});

test("five toasts leave the last four, whatever their kinds", () => {
  toast.error("1");
  toast.ok("2");
  toast.info("3");
  toast.error("4");
  toast.ok("5");
  expect(shown().map((s) => s.split(":")[1])).toEqual(["2", "3", "4", "5"]);
  const ids = useToastStore.getState().toasts.map((t) => t.id);
  expect(ids.map((id) => id - ids[0])).toEqual([0, 1, 2, 3]);
});

test("ok goes after 3.2 s, info after 4.5 s, error stays until closed", () => {
  render(<ToastStack />);
  act(() => {
    toast.ok("ok");
    toast.info("info");
    toast.error("err", "detail");
  });
  act(() => void vi.advanceTimersByTime(3199));
  expect(shown()).toHaveLength(3);
  act(() => void vi.advanceTimersByTime(1));
  expect(shown().map((s) => s.split(":")[0])).toEqual(["info", "error"]);
  act(() => void vi.advanceTimersByTime(1300));
  expect(shown().map((s) => s.split(":")[0])).toEqual(["error"]);
  act(() => void vi.advanceTimersByTime(600_000));
  expect(shown()).toHaveLength(1);
  act(() => useLocaleStore.setState({ locale: "en" }));
  fireEvent.click(screen.getByTitle("Close"));
  expect(shown()).toHaveLength(0);
  expect(document.querySelector(".toast-stack")).toBeNull();
});

test("only an error toast with a detail has a copy button, which copies title and detail; the buttons follow the language", () => {
  useLocaleStore.setState({ locale: "vi" });
  const writeText = vi.fn(() => Promise.resolve());
  Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
  render(<ToastStack />);
  act(() => {
    toast.error("No detail");
    toast.ok("Ok", "with detail");
    toast.error("Có lỗi xảy ra", "Chưa đăng nhập.");
  });
  const copies = screen.getAllByTitle("Chép nội dung lỗi");
  expect(copies).toHaveLength(1);
  expect(copies[0].closest(".toast")?.classList.contains("is-error")).toBe(true);
  fireEvent.click(copies[0]);
  expect(writeText).toHaveBeenCalledWith("Có lỗi xảy ra\nChưa đăng nhập.");
  expect(screen.getAllByTitle("Đóng")).toHaveLength(3);
  act(() => useLocaleStore.setState({ locale: "en" }));
  expect(screen.getAllByTitle("Copy the error text")).toHaveLength(1);
  expect(screen.getAllByTitle("Close")).toHaveLength(3);
  const stack = document.querySelector(".toast-stack")!;
  expect(stack.getAttribute("role")).toBe("status");
  expect(stack.getAttribute("aria-live")).toBe("polite");
});
