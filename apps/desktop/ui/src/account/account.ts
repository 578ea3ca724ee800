// The signed-in account as the window knows it: the back end's account information, the session's
// refresh 60 s before it expires (and once after a cloud call answered 401), and signing out.

import { useSyncExternalStore } from "react";
import { analyticsCommands, authCommands, type AccountInfo } from "../bindings";
import { readSession, requestSession, type SessionRecord } from "./token-request";
import { serviceBases, sessionStoreKey } from "./services";

export const SESSION_ENDED = "Your session ended. Sign in again.";
const REFRESH_AHEAD_MS = 60_000;

export type AccountState = { status: "loading" } | { status: "signed-out"; notice: string | null } | { status: "signed-in"; account: AccountInfo };

let state: AccountState = { status: "loading" };
const listeners = new Set<() => void>();

function setState(next: AccountState): void {
  state = next;
  for (const listener of listeners) listener();
}

export function accountState(): AccountState {
  return state;
}

/** Hears every change of the account's state; answers the unsubscribe. */
export function onAccountChange(listener: (state: AccountState) => void): () => void {
  const heard = () => listener(state);
  listeners.add(heard);
  return () => listeners.delete(heard);
}

export function useAccount(): AccountState {
  return useSyncExternalStore(
    (listener) => {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    () => state,
  );
}

/** The delay until the refresh of a session expiring at `expiresAt` (seconds), or null without one. */
export function refreshDelay(session: SessionRecord, now: number): number | null {
  if (typeof session.expires_at !== "number") return null;
  return Math.max(0, session.expires_at * 1000 - REFRESH_AHEAD_MS - now);
}

/** One timer at a time, for the stored session's next refresh. */
export class RefreshTimer {
  private timer: ReturnType<typeof setTimeout> | null = null;

  constructor(private readonly refresh: () => Promise<void>) {}

  schedule(session: SessionRecord, now = Date.now()): void {
    this.cancel();
    const delay = refreshDelay(session, now);
    if (delay === null) return;
    this.timer = setTimeout(() => {
      this.timer = null;
      void this.refresh();
    }, delay);
  }

  cancel(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }
}

const timer = new RefreshTimer(() => refreshSession().then(() => undefined));

async function storeKey(): Promise<string> {
  return sessionStoreKey((await serviceBases()).sign_in_base);
}

/** Reads the account the back end holds and schedules the session's refresh. */
export async function loadAccount(): Promise<AccountState> {
  try {
    const [info, text] = await Promise.all([authCommands.getAccountInfo(), authCommands.getItem(await storeKey())]);
    const session = readSession(text);
    if (info === null || session === null) {
      timer.cancel();
      if (state.status !== "signed-out") setState({ status: "signed-out", notice: null });
    } else {
      timer.schedule(session);
      setState({ status: "signed-in", account: info });
    }
  } catch (error) {
    console.warn("The signed-in account could not be read", typeof error === "string" ? error : "");
    if (state.status === "loading") setState({ status: "signed-out", notice: null });
  }
  return state;
}

/** Keeps `text`, the token endpoint's session, and shows its account. */
export async function keepSession(text: string): Promise<AccountInfo | null> {
  await authCommands.setItem(await storeKey(), text);
  await loadAccount();
  return state.status === "signed-in" ? state.account : null;
}

let refreshing: Promise<boolean> | null = null;
/** Counts the refreshes that succeeded: a call begun before the latest one ran with a session since replaced. */
let refreshes = 0;

/** Trades the refresh token for a new session; a failed refresh signs out with SESSION_ENDED. */
export function refreshSession(): Promise<boolean> {
  refreshing ??= (async () => {
    try {
      const bases = await serviceBases();
      const session = readSession(await authCommands.getItem(sessionStoreKey(bases.sign_in_base)));
      if (!session?.refresh_token) throw new Error("no refresh token");
      const { text } = await requestSession(bases.sign_in_base, { grant_type: "refresh_token", refresh_token: session.refresh_token });
      await keepSession(text);
      refreshes += 1;
      return true;
    } catch {
      await signOut(SESSION_ENDED);
      return false;
    } finally {
      refreshing = null;
    }
  })();
  return refreshing;
}

/** A cloud command's refusal of the session (the cloud API client's "Error Response: status: 401 …"). */
export function isCloudUnauthorized(error: unknown): boolean {
  return typeof error === "string" && error.includes("Error Response: status: 401");
}

/**
 * Runs a call of the cloud API; when it fails with a 401 (`isUnauthorized`), refreshes the session
 * once and runs it again. A call whose 401 comes after another call's refresh already replaced the
 * session it ran with is run again without a further refresh (the refresh token is good once).
 */
export async function withSessionRefresh<T>(call: () => Promise<T>, isUnauthorized: (error: unknown) => boolean): Promise<T> {
  const before = refreshes;
  try {
    return await call();
  } catch (error) {
    if (!isUnauthorized(error)) throw error;
    if (refreshes === before && !(await refreshSession())) throw error;
    return call();
  }
}

const signOutSteps = new Set<() => Promise<void>>();

/** Work that must end before the session is forgotten (sync through the account); answers the removal. */
export function beforeSignOut(step: () => Promise<void>): () => void {
  signOutSteps.add(step);
  return () => signOutSteps.delete(step);
}

/** Forgets the session, the analytics groups; `notice` says why when the user did not ask. */
export async function signOut(notice: string | null = null): Promise<void> {
  timer.cancel();
  for (const step of [...signOutSteps]) await step().catch((error: unknown) => console.warn("A step before signing out failed", typeof error === "string" ? error : String(error)));
  await authCommands.clear().catch(() => console.warn("Signing out could not clear the sign-in store"));
  await analyticsCommands.clearGroups().catch(() => undefined);
  setState({ status: "signed-out", notice });
}

/** The analytics' user at sign-in. */
export function identifyAccount(account: AccountInfo): void {
  void analyticsCommands.identify(account.userId, { user_id: account.userId, email: account.email }).catch(() => undefined);
}
