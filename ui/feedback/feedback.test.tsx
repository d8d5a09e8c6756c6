import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, expect, test } from "vitest";
import { installFakeBridge, removeFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { useLocaleStore } from "../shell/i18n/locale";
import { resetToastsForTest, useToastStore } from "../shell/toast";
import { FeedbackButton, FeedbackDialog } from "./FeedbackDialog";
import { resetFeedbackForTest, useFeedbackStore } from "./feedbackStore";

const CONTEXT = { appVersion: "1.4.0", os: "linux", workerLogTail: "line 1\nline 2" };
let bridge: FakeBridge;
beforeEach(() => {
  useLocaleStore.setState({ locale: "en" });
  resetFeedbackForTest();
  resetToastsForTest();
  bridge = installFakeBridge({ get_feedback_context: CONTEXT, submit_feedback: { id: "f1" } });
});
afterEach(() => {
  cleanup();
  removeFakeBridge();
});
const description = () => document.querySelector(".feedback-description") as HTMLTextAreaElement;
const sendButton = () => document.querySelector(".feedback-send") as HTMLButtonElement;

test("a prefill beyond the limit is taken whole and only once; the button's opening starts empty", async () => {
  render(
    <>
      <FeedbackButton />
      <FeedbackDialog />
    </>,
  );
  const long = "Lỗi: ".padEnd(2500, "x");
  act(() => useFeedbackStore.getState().open(long));
  await waitFor(() => expect(description().value).toBe(long));
  expect(document.querySelector(".feedback-fab")).toBeNull();
  fireEvent.click(screen.getByText("Cancel"));
  fireEvent.click(document.querySelector(".feedback-fab")!);
  await screen.findByText("1.4.0");
  expect(description().value).toBe("");
});

test("a context answer that arrives after closing is dropped", async () => {
  let answer!: (v: unknown) => void;
  bridge.answers.set("get_feedback_context", () => new Promise((r) => (answer = r)));
  render(<FeedbackDialog />);
  act(() => useFeedbackStore.getState().open());
  act(() => useFeedbackStore.getState().close());
  bridge.answers.set("get_feedback_context", () => new Promise(() => {}));
  act(() => useFeedbackStore.getState().open());
  await act(async () => answer(CONTEXT));
  expect(screen.queryByText("1.4.0")).toBeNull();
  expect(document.querySelector(".feedback-version")!.textContent).toBe("…");
});

test("send: blanks keep it disabled; trimmed text, cleared log and the screenshot are sent; a refusal keeps everything", async () => {
  bridge.answers.set("plugin:dialog|open", "/tmp/shot.jpg");
  bridge.answers.set("read_feedback_screenshot", "QUJD");
  render(<FeedbackDialog />);
  act(() => useFeedbackStore.getState().open());
  await screen.findByText("1.4.0");
  fireEvent.change(description(), { target: { value: "   " } });
  expect(sendButton().disabled).toBe(true);
  fireEvent.change(description(), { target: { value: "  Nút Chạy không phản hồi  " } });
  fireEvent.change(document.querySelector(".feedback-log")!, { target: { value: "" } });
  fireEvent.click(screen.getByText("Attach image"));
  await waitFor(() => expect(document.querySelector(".feedback-thumb")).toBeTruthy());
  expect(document.querySelector(".feedback-thumb")!.getAttribute("src")).toBe("data:image/png;base64,QUJD");
  // A cancelled file dialog keeps the screenshot.
  bridge.answers.set("plugin:dialog|open", null);
  fireEvent.click(screen.getByText("Attach image"));
  await waitFor(() => expect(bridge.callsOf("plugin:dialog|open").length).toBe(2));
  expect(document.querySelector(".feedback-thumb")).toBeTruthy();

  bridge.answers.delete("submit_feedback");
  bridge.failures.set("submit_feedback", "Gửi quá nhanh, thử lại sau 5s");
  fireEvent.click(sendButton());
  await screen.findByText("Gửi quá nhanh, thử lại sau 5s");
  expect(description().value).toBe("  Nút Chạy không phản hồi  ");
  expect(document.querySelector(".feedback-thumb")).toBeTruthy();
  bridge.failures.delete("submit_feedback");
  bridge.answers.set("submit_feedback", { id: "f1" });
  fireEvent.click(sendButton());
  await waitFor(() => expect(useFeedbackStore.getState().isOpen).toBe(false));
  expect(bridge.callsOf("submit_feedback")[1]).toEqual({
    description: "Nút Chạy không phản hồi",
    screenshotBase64: "QUJD",
    appVersion: "1.4.0",
    os: "linux",
    workerLogTail: "",
  });
  expect(useToastStore.getState().toasts.map((t) => t.title)).toContain("Report sent, thank you!");
});

test("the overlay does not close the dialog while sending", async () => {
  bridge.answers.set("submit_feedback", () => new Promise(() => {}));
  render(<FeedbackDialog />);
  act(() => useFeedbackStore.getState().open("x"));
  await screen.findByText("1.4.0");
  fireEvent.click(sendButton());
  await screen.findByText("Sending…");
  fireEvent.click(document.querySelector(".feedback-overlay")!);
  expect(useFeedbackStore.getState().isOpen).toBe(true);
});
