import { act, cleanup, fireEvent, render, renderHook, screen, waitFor } from "@testing-library/react";
import { renderToStaticMarkup } from "react-dom/server";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { installFakeBridge, removeFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { useLocaleStore } from "../shell/i18n/locale";
import { renderInlineMarkup } from "./inlineMarkup";
import {
  ONBOARDING_STORAGE_KEY,
  resetOnboardingForTest,
  resumeOnboarding,
  useOnboardingStore,
} from "./onboardingStore";
import { PolicyReconsentModal } from "./PolicyReconsentModal";
import { useWorkerProbe, WORKER_PROBE_INTERVAL_MS } from "./workerProbe";

const store = () => useOnboardingStore.getState();
beforeEach(() => {
  useLocaleStore.setState({ locale: "en" });
  localStorage.clear();
  resetOnboardingForTest();
});
afterEach(() => {
  cleanup();
  removeFakeBridge();
  vi.useRealTimers();
});

describe("onboarding store", () => {
  test("next and back stay within 1..8; skip at the policy step throws and changes nothing", () => {
    store().back();
    expect(store().step).toBe(1);
    for (let i = 0; i < 10; i++) store().next();
    expect(store().step).toBe(8);
    useOnboardingStore.setState({ step: 7 });
    expect(() => store().skip()).toThrow("Màn xác nhận chính sách (bước 7) không thể bỏ qua.");
    expect(store().step).toBe(7);
    useOnboardingStore.setState({ step: 6 });
    store().skip();
    expect(store().step).toBe(7);
  });

  test("only completion and the profile are stored; a stored profile resumes an unfinished wizard at step 4", () => {
    store().setProfileId("p1");
    store().setPolicyChecked(true);
    store().next();
    expect(JSON.parse(localStorage.getItem(ONBOARDING_STORAGE_KEY)!)).toEqual({
      state: { completed: false, profileId: "p1" },
      version: 0,
    });
    useOnboardingStore.setState({ step: 1 });
    resumeOnboarding();
    expect(store().step).toBe(4);
    useOnboardingStore.setState({ step: 1, completed: true });
    resumeOnboarding();
    expect(store().step).toBe(1);
  });

  test("replay keeps completed and its finish resets the step state", () => {
    store().complete();
    expect(store().completed).toBe(true);
    store().enterReplayMode();
    useOnboardingStore.setState({ step: 5, tabId: "t1", policyChecked: true });
    store().complete();
    expect(store()).toMatchObject({ completed: true, replayMode: false, step: 1, tabId: null, policyChecked: false });
    store().reset();
    expect(store()).toMatchObject({ completed: false, profileId: null });
  });
});

test.each([
  ["**⚠️ Risk:** your account", "<strong>⚠️ Risk:</strong> your account"],
  ["Do anything *illegal*.", "Do anything <em>illegal</em>."],
  ["a *x* b", "a <em>x</em> b"],
  ["an empty pair ** stays", "an empty pair ** stays"],
  ["a * b and * c", "a <em> b and </em> c"],
  ["**bold** and *it* end", "<strong>bold</strong> and <em>it</em> end"],
  ["no markup", "no markup"],
])("inline markup of %j", (text, html) => {
  expect(renderToStaticMarkup(<>{renderInlineMarkup(text)}</>)).toBe(html);
});

test("worker probe: checking, failed at 60 s while probing on, ready when the worker answers at 70 s", async () => {
  vi.useFakeTimers();
  const start = Date.now();
  const probe = vi.fn(async () => Date.now() - start >= 70_000);
  const { result } = renderHook(() => useWorkerProbe(probe));
  await act(async () => {});
  expect(result.current).toBe("checking");
  await act(async () => vi.advanceTimersByTime(58_000));
  expect(result.current).toBe("checking");
  await act(async () => vi.advanceTimersByTime(WORKER_PROBE_INTERVAL_MS));
  expect(result.current).toBe("failed");
  const probesAtFailure = probe.mock.calls.length;
  await act(async () => vi.advanceTimersByTime(8_000));
  expect(result.current).toBe("failed");
  expect(probe.mock.calls.length).toBeGreaterThan(probesAtFailure);
  await act(async () => vi.advanceTimersByTime(WORKER_PROBE_INTERVAL_MS));
  expect(result.current).toBe("ready");
  const probesAtReady = probe.mock.calls.length;
  await act(async () => vi.advanceTimersByTime(10_000));
  expect(probe.mock.calls.length).toBe(probesAtReady);
});

describe("re-consent dialog", () => {
  let bridge: FakeBridge;
  const status = (accepted: boolean) => ({ accepted, version: "v1.0", currentVersion: "v1.1", deviceId: "d" });

  test("shows for a completed wizard whose consent is for another version; records the current one", async () => {
    bridge = installFakeBridge({ get_policy_consent_status: status(false) });
    bridge.failures.set("record_policy_consent", "disk full");
    store().complete();
    render(<PolicyReconsentModal />);
    await screen.findByText("Our usage policy has been updated");
    const confirm = document.querySelector(".ob-reconsent-confirm") as HTMLButtonElement;
    expect(confirm.disabled).toBe(true);
    fireEvent.click(document.querySelector(".ob-consent-checkbox input")!);
    fireEvent.click(confirm);
    await screen.findByText("Couldn't save your confirmation: disk full");
    bridge.failures.delete("record_policy_consent");
    bridge.answers.set("record_policy_consent", status(true));
    fireEvent.click(confirm);
    await waitFor(() => expect(screen.queryByText("Our usage policy has been updated")).toBeNull());
    expect(bridge.callsOf("record_policy_consent")).toEqual([{ version: "v1.1" }, { version: "v1.1" }]);
  });

  test.each([
    ["not completed", false, status(false), false],
    ["consent current", true, status(true), false],
    ["status fails", true, null, true],
  ])("%s: nothing shown", async (_n, completed, answer, fails) => {
    bridge = installFakeBridge(
      answer ? { get_policy_consent_status: answer } : {},
      fails ? { get_policy_consent_status: "x" } : {},
    );
    if (completed) store().complete();
    render(<PolicyReconsentModal />);
    await act(async () => {});
    expect(screen.queryByText("Our usage policy has been updated")).toBeNull();
    expect(bridge.callsOf("get_policy_consent_status").length).toBe(completed ? 1 : 0);
  });
});
