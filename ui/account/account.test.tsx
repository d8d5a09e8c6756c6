import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { installFakeBridge, removeFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { useLocaleStore } from "../shell/i18n/locale";
import { AccountPage } from "./AccountPage";
import { SignInModal } from "./SignInModal";
import {
  accountInitials,
  openSignIn,
  resetSignInForTest,
  signInFormError,
  SIGN_IN_POLL_MS,
  useSignInModalStore,
} from "./signIn";

const PROFILE = { id: "u1", email: "demo@zodedaz.test", name: "Demo User" };
let bridge: FakeBridge;
beforeEach(() => {
  useLocaleStore.setState({ locale: "en" });
  resetSignInForTest();
  bridge = installFakeBridge({}, { get_account_profile: "Chưa đăng nhập." });
});
afterEach(() => {
  cleanup();
  removeFakeBridge();
  vi.useRealTimers();
});

test.each([
  ["register", "", "x", "x", "auth.registerMissingFields"],
  ["register", "  ", "long enough pw", "long enough pw", "auth.registerMissingFields"],
  ["register", "a@b.c", "", "", "auth.registerMissingFields"],
  ["register", "a@b.c", "123456789", "987654321", "auth.passwordTooShort"],
  ["register", "a@b.c", "1234567890", "123456789x", "auth.passwordMismatch"],
  ["register", " a@b.c ", "1234567890", "1234567890", null],
  ["login", " ", "pw", "", "auth.missingFields"],
  ["login", "a@b.c", "", "", "auth.missingFields"],
  ["login", "a@b.c", " ", "", null],
  ["forgot", "  ", "", "", "auth.forgotMissingEmail"],
  ["forgot", "a@b.c", "", "", null],
] as const)("%s with e-mail %j, password %j, confirmation %j: %s", (mode, email, password, confirm, expected) => {
  expect(signInFormError(mode, { email, password, confirm })).toBe(expected);
});

test.each([
  ["Nguyễn Văn An", "x@y", "NA"],
  ["  cher  ", "x@y", "C"],
  ["", " mail@x ", "M"],
  [null, "", "?"],
  ["   ", "   ", "?"],
])("initials of %j / %j are %s", (name, email, initials) => {
  expect(accountInitials(name, email)).toBe(initials);
});

describe("the completion check while the dialog is open", () => {
  test("repeats 1.5 s after each false answer, never overlapping, runs the callback once, stops on close", async () => {
    vi.useFakeTimers();
    const pending: Array<(ok: boolean) => void> = [];
    bridge.failures.delete("get_account_profile");
    bridge.answers.set(
      "get_account_profile",
      () => new Promise((res, rej) => pending.push((ok) => (ok ? res(PROFILE) : rej("Chưa đăng nhập.")))),
    );
    const calls = () => bridge.callsOf("get_account_profile").length;
    render(<SignInModal />);
    const callback = vi.fn();
    act(() => openSignIn(callback));
    expect(calls()).toBe(1);
    // A slow answer: no second check starts meanwhile.
    await act(async () => vi.advanceTimersByTime(SIGN_IN_POLL_MS * 3));
    expect(calls()).toBe(1);
    await act(async () => pending.shift()!(false));
    await act(async () => vi.advanceTimersByTime(SIGN_IN_POLL_MS - 1));
    expect(calls()).toBe(1);
    await act(async () => vi.advanceTimersByTime(1));
    expect(calls()).toBe(2);
    await act(async () => pending.shift()!(true));
    expect(useSignInModalStore.getState().isOpen).toBe(false);
    expect(callback).toHaveBeenCalledTimes(1);
    await act(async () => vi.advanceTimersByTime(SIGN_IN_POLL_MS * 4));
    expect(calls()).toBe(2);

    // Closed while a check is waiting for its next turn: the chain ends.
    act(() => openSignIn());
    await act(async () => pending.shift()!(false));
    act(() => useSignInModalStore.getState().close());
    await act(async () => vi.advanceTimersByTime(SIGN_IN_POLL_MS * 4));
    expect(calls()).toBe(3);
  });
});

describe("the sign-in dialog", () => {
  test("register sends the trimmed e-mail and name, the password as typed, and shows the back end's refusal", async () => {
    bridge.failures.set("register_email", "Email đã được dùng");
    render(<SignInModal />);
    act(() => openSignIn());
    fireEvent.click(screen.getByText("No account yet? Create one"));
    const field = (n: string) => document.querySelector(`input[name="${n}"]`) as HTMLInputElement;
    fireEvent.change(field("name"), { target: { value: "  " } });
    fireEvent.change(field("email"), { target: { value: " new@x.test " } });
    fireEvent.change(field("password"), { target: { value: " pw with 10 " } });
    fireEvent.change(field("confirm"), { target: { value: " pw with 10 " } });
    fireEvent.keyDown(field("confirm"), { key: "Enter" });
    await screen.findByText("Registration failed: Email đã được dùng");
    expect(bridge.callsOf("register_email")).toEqual([{ email: "new@x.test", password: " pw with 10 ", name: null }]);
  });

  test("Google: waiting state, an error event ends it; the logout event empties every field", async () => {
    bridge.answers.set("login_google_start", null);
    render(<SignInModal />);
    act(() => openSignIn());
    const email = document.querySelector('input[name="email"]') as HTMLInputElement;
    fireEvent.change(email, { target: { value: "keep@x.test" } });
    fireEvent.click(screen.getByText("Log in with Google"));
    await screen.findByText("Opening browser…");
    expect(screen.getByText("Finish signing in in your browser, then come back here.")).toBeTruthy();
    act(() => bridge.push("zodedaz-login-error", "bị từ chối"));
    await screen.findByText("Login failed: bị từ chối");
    expect(screen.getByText("Log in with Google")).toBeTruthy();
    // A mode switch keeps the e-mail.
    fireEvent.click(screen.getByText("Forgot password?"));
    expect((document.querySelector('input[name="email"]') as HTMLInputElement).value).toBe("keep@x.test");
    act(() => bridge.push("zodedaz-logout-complete", null));
    await waitFor(() => expect((document.querySelector('input[name="email"]') as HTMLInputElement).value).toBe(""));
    expect(screen.getByText("Log in to Zodedaz")).toBeTruthy();
  });

  test("the password is forgotten when the dialog closes; the e-mail stays", async () => {
    render(<SignInModal />);
    act(() => openSignIn());
    fireEvent.change(document.querySelector('input[name="email"]')!, { target: { value: "a@b.c" } });
    fireEvent.change(document.querySelector('input[name="password"]')!, { target: { value: "secret" } });
    fireEvent.keyDown(window, { key: "Escape" });
    expect(useSignInModalStore.getState().isOpen).toBe(false);
    act(() => openSignIn());
    expect((document.querySelector('input[name="email"]') as HTMLInputElement).value).toBe("a@b.c");
    expect((document.querySelector('input[name="password"]') as HTMLInputElement).value).toBe("");
  });
});

describe("the Account screen", () => {
  test.each([
    ["signed out", "Chưa đăng nhập.", "Not logged in."],
    [
      "a stored sign-in whose profile did not arrive",
      "Hết thời gian chờ",
      "Couldn't load account info: Hết thời gian chờ",
    ],
  ])("%s", async (_n, failure, text) => {
    bridge.failures.set("get_account_profile", failure);
    render(<AccountPage />);
    await screen.findByText(text);
  });

  test("save name, then sign out: emits the logout event and shows the signed-out state", async () => {
    bridge.failures.delete("get_account_profile");
    bridge.answers.set("get_account_profile", PROFILE);
    bridge.answers.set("update_account_name", { ...PROFILE, name: "Renamed" });
    bridge.answers.set("logout", null);
    const heard = vi.fn();
    const { listenNow } = await import("../shell/bridge");
    const end = listenNow("zodedaz-logout-complete", heard);
    render(<AccountPage />);
    const input = (await screen.findByDisplayValue("Demo User")) as HTMLInputElement;
    const save = document.querySelector(".account-save-btn") as HTMLButtonElement;
    expect(save.disabled).toBe(true);
    fireEvent.change(input, { target: { value: "  Demo User " } });
    expect(save.disabled).toBe(true);
    fireEvent.change(input, { target: { value: " Renamed " } });
    fireEvent.click(save);
    await screen.findByText("Saved.");
    expect(bridge.callsOf("update_account_name")).toEqual([{ name: "Renamed" }]);
    expect(document.querySelector(".account-avatar")!.textContent).toBe("R");
    bridge.answers.delete("get_account_profile");
    bridge.failures.set("get_account_profile", "Chưa đăng nhập.");
    fireEvent.click(screen.getByText("Log out"));
    await screen.findByText("Not logged in.");
    end();
    expect(heard).toHaveBeenCalledTimes(1);
  });
  test("another account, or the same one after a sign-out, starts without the last account's messages", async () => {
    const OTHER = { id: "u2", email: "other@zodedaz.test", name: "Other" };
    bridge.failures.delete("get_account_profile");
    bridge.answers.set("get_account_profile", PROFILE);
    bridge.answers.set("update_account_name", { ...PROFILE, name: "Renamed" });
    bridge.answers.set("request_password_reset", null);
    bridge.answers.set("logout", null);
    render(<AccountPage />);
    const input = await screen.findByDisplayValue("Demo User");
    fireEvent.change(input, { target: { value: "Renamed" } });
    fireEvent.click(document.querySelector(".account-save-btn")!);
    await screen.findByText("Saved.");
    fireEvent.click(screen.getByText("Change password"));
    await screen.findByText(/Link sent to demo@zodedaz\.test/);
    // a reload of the same account keeps them
    bridge.answers.set("get_account_profile", { ...PROFILE, name: "Renamed" });
    act(() => bridge.push("zodedaz-login-complete", null));
    await waitFor(() => expect(bridge.callsOf("get_account_profile").length).toBe(2));
    expect(screen.queryByText("Saved.")).toBeTruthy();
    // another sign-in: the page is that account's, with nothing said yet
    bridge.answers.set("get_account_profile", OTHER);
    act(() => bridge.push("zodedaz-login-complete", null));
    await screen.findByDisplayValue("Other");
    expect(screen.queryByText("Saved.")).toBeNull();
    expect(screen.queryByText(/Link sent to/)).toBeNull();
    // sign-out, then the first account again
    fireEvent.click(screen.getByText("Change password"));
    await screen.findByText(/Link sent to other@zodedaz\.test/);
    bridge.answers.delete("get_account_profile");
    bridge.failures.set("get_account_profile", "Chưa đăng nhập.");
    fireEvent.click(screen.getByText("Log out"));
    await screen.findByText("Not logged in.");
    bridge.failures.delete("get_account_profile");
    bridge.answers.set("get_account_profile", OTHER);
    act(() => bridge.push("zodedaz-login-complete", null));
    await screen.findByDisplayValue("Other");
    expect(screen.queryByText(/Link sent to/)).toBeNull();
  });
});
