// The sign-in dialog's open state, the signed-in check and the dialog's completion check.
import { create } from "zustand";
import { storeCommands } from "../shell/commands";

export const SIGN_IN_POLL_MS = 1500;
export const NOT_SIGNED_IN = "Chưa đăng nhập.";

interface SignInModalState {
  isOpen: boolean;
  onSuccess: (() => void) | null;
  open: (onSuccess?: () => void) => void;
  close: () => void;
}

export const useSignInModalStore = create<SignInModalState>((set) => ({
  isOpen: false,
  onSuccess: null,
  open: (onSuccess) => set({ isOpen: true, onSuccess: onSuccess ?? null }),
  close: () => set({ isOpen: false, onSuccess: null }),
}));

/** Which account a profile is: its id, else its e-mail. */
export function accountIdentity(profile: { id?: string | null; email?: string | null }): string {
  return profile.id || profile.email || "";
}

export function openSignIn(onSuccess?: () => void): void {
  useSignInModalStore.getState().open(onSuccess);
}

/** Signed in when the profile arrives; any failure counts as signed out. */
export async function isSignedIn(): Promise<boolean> {
  try {
    await storeCommands.getAccountProfile();
    return true;
  } catch {
    return false;
  }
}

const signedInListeners = new Set<() => void>();

/** Runs `listener` after each sign-in the dialog completes (e-mail, registration or Google); answers the unsubscribe. */
export function onSignedIn(listener: () => void): () => void {
  signedInListeners.add(listener);
  return () => void signedInListeners.delete(listener);
}

/** On a profile: closes the dialog, then runs its stored callback and the sign-in listeners; answers whether it did. */
export async function completeSignIn(): Promise<boolean> {
  try {
    await storeCommands.getAccountProfile();
  } catch {
    return false;
  }
  const { isOpen, onSuccess, close } = useSignInModalStore.getState();
  close();
  onSuccess?.();
  if (isOpen) signedInListeners.forEach((listener) => listener());
  return true;
}

export type AuthMode = "login" | "register" | "forgot";

/** The first problem of a form before anything is sent, as a dictionary key, or null. */
export function signInFormError(
  mode: AuthMode,
  f: { email: string; password: string; confirm: string },
): string | null {
  const email = f.email.trim();
  if (mode === "forgot") return email ? null : "auth.forgotMissingEmail";
  if (mode === "login") return email && f.password ? null : "auth.missingFields";
  if (!email || !f.password) return "auth.registerMissingFields";
  if (f.password.length < 10) return "auth.passwordTooShort";
  if (f.password !== f.confirm) return "auth.passwordMismatch";
  return null;
}

/** Two letters for the avatar: first and last word of the name, else the e-mail's first character, else "?". */
export function accountInitials(name: string | null | undefined, email: string | null | undefined): string {
  const words = (name ?? "").trim().split(/\s+/).filter(Boolean);
  if (words.length > 0) {
    const first = [...words[0]][0] ?? "";
    const last = words.length > 1 ? ([...words[words.length - 1]][0] ?? "") : "";
    return (first + last).toUpperCase();
  }
  const e = (email ?? "").trim();
  return (e ? [...e][0] : "?").toUpperCase();
}

export function resetSignInForTest(): void {
  useSignInModalStore.setState({ isOpen: false, onSuccess: null });
}
