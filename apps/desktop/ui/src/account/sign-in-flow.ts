// "Sign in": the browser flow with the main window shrunk to the instruction view. A random state and
// a PKCE verifier; the loopback callback server bound to that state; the window's frame saved, the
// view shown at 340 by 500 at the top right; the code exchanged at the token endpoint, the session
// kept; then the frame restored, the route before it shown again and the server stopped. Cancel and
// 10 minutes without an answer undo the same steps.

import { deeplink2Commands, type AuthCallbackSearch } from "../bindings";
import { enterInstruction, leaveInstruction } from "./instruction-window";
import { acceptAuthCallback, SIGN_IN_TIMEOUT_MS, type PendingSignIn } from "./callback-acceptance";
import { identifyAccount, keepSession } from "./account";
import { codeChallenge, randomUnreserved } from "./pkce";
import { serviceBases, signInPageUrl } from "./services";
import { requestSession, type TokenGrant } from "./token-request";

export const APP_SCHEME = "corvane";

type Flow = PendingSignIn & { returnTo: string; timeout: ReturnType<typeof setTimeout>; exchanging: boolean };

let flow: Flow | null = null;
let failure: string | null = null;
const listeners = new Set<() => void>();
const changed = () => listeners.forEach((listener) => listener());

export function onSignInChange(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function signInPending(): boolean {
  return flow !== null;
}

/** Why the last sign-in did not finish, until the next one starts. */
export function signInFailure(): string | null {
  return failure;
}

function reason(error: unknown): string {
  return error instanceof Error ? error.message : typeof error === "string" ? error : "unknown error";
}

export async function startSignIn(): Promise<void> {
  if (flow !== null) return;
  failure = null;
  const state = randomUnreserved();
  const verifier = randomUnreserved();
  try {
    const [bases, challenge] = await Promise.all([serviceBases(), codeChallenge(verifier)]);
    const port = await deeplink2Commands.startCallbackServer(APP_SCHEME, state, null);
    const page = signInPageUrl(bases.sign_in_base, { redirectUri: `http://127.0.0.1:${port}/auth/callback`, state, codeChallenge: challenge });
    flow = {
      state,
      verifier,
      startedAt: Date.now(),
      returnTo: "",
      timeout: setTimeout(() => void finish("Signing in took too long. Try again."), SIGN_IN_TIMEOUT_MS),
      exchanging: false,
    };
    changed();
    const returnTo = await enterInstruction("sign-in", page);
    if (flow !== null) flow.returnTo = returnTo;
  } catch (error) {
    await finish(`Signing in could not start: ${reason(error)}`);
  }
}

/** Cancel of the instruction view. */
export function cancelSignIn(): Promise<void> {
  return finish(null);
}

async function finish(message: string | null): Promise<void> {
  const ending = flow;
  flow = null;
  failure = message;
  if (ending !== null) {
    clearTimeout(ending.timeout);
    await leaveInstruction(ending.returnTo);
  }
  await deeplink2Commands.stopCallbackServer().catch((error) => console.warn("The callback server could not be stopped", reason(error)));
  changed();
}

/** A sign-in callback from a link or the callback server; taken only as `acceptAuthCallback` says. */
export async function handleAuthCallback(search: Partial<AuthCallbackSearch>): Promise<void> {
  const pending = flow;
  const acceptance = acceptAuthCallback(pending, search, Date.now());
  if (pending === null || acceptance.kind === "ignored" || pending.exchanging) {
    console.info("auth callback ignored");
    return;
  }
  pending.exchanging = true;
  const grant: TokenGrant =
    acceptance.kind === "code"
      ? { grant_type: "authorization_code", code: acceptance.code, code_verifier: pending.verifier }
      : { grant_type: "refresh_token", refresh_token: acceptance.refreshToken };
  try {
    const bases = await serviceBases();
    const { text } = await requestSession(bases.sign_in_base, grant);
    const account = await keepSession(text);
    if (account !== null) identifyAccount(account);
    await finish(account === null ? "Signed in, but the account could not be read." : null);
  } catch (error) {
    await finish(`Signing in did not finish: ${reason(error)}`);
  }
}
