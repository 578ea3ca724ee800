// Which sign-in callbacks the page takes: only while a sign-in started here waits (10 minutes at most);
// the code form only with that flow's `state`, the token form only while it waits. Everything else
// changes nothing.

import type { AuthCallbackSearch } from "../bindings";

export const SIGN_IN_TIMEOUT_MS = 10 * 60 * 1000;

export type PendingSignIn = { state: string; verifier: string; startedAt: number };

export type CallbackAcceptance = { kind: "code"; code: string } | { kind: "tokens"; refreshToken: string } | { kind: "ignored" };

export function acceptAuthCallback(flow: PendingSignIn | null, search: Partial<AuthCallbackSearch>, now: number): CallbackAcceptance {
  if (flow === null || now - flow.startedAt >= SIGN_IN_TIMEOUT_MS) return { kind: "ignored" };
  const access = search.access_token ?? "";
  const refresh = search.refresh_token ?? "";
  const code = search.code ?? null;
  if (access === "" && refresh === "" && code !== null && code.trim() !== "") {
    return search.state === flow.state ? { kind: "code", code } : { kind: "ignored" };
  }
  // The token form: the session is taken from the token endpoint with its refresh token, so that what
  // is stored is the service's own record.
  if (access !== "" && refresh !== "") return { kind: "tokens", refreshToken: refresh };
  return { kind: "ignored" };
}
