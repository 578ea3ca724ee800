// The account's server (the cloud API) as sync's server: the routes of the user's own relay under the
// cloud API's address, with the signed-in session's access token as the bearer, read afresh for every
// request. A 401 is answered by one refresh of the session and a second try; a 401 after that means the
// account's authorisation is lost: `onAuthLost` hears it and the request fails with AuthLostError.

import { bridgeHttp, type HttpApi } from "../llm/transport";
import { RelayError, relayRequest, type RelayCall, type RelayMethod, type ServerWording } from "./relay";

export const AUTH_LOST = "Your account's sign-in has ended, so sync through your account has stopped. Sign in again to go on syncing.";
export const NOT_SIGNED_IN = "Sign in to sync this library through your account.";

/** The account's server refused the session, also after a refresh. */
export class AuthLostError extends RelayError {
  constructor() {
    super(AUTH_LOST, 401);
  }
}

function accountStatusSentence(status: number): string {
  if (status === 401) return AUTH_LOST;
  if (status === 403) return "Your account's server refused this request for this account.";
  if (status === 404) return "Your account's server does not know this request.";
  if (status === 409) return "Your account's server says this request is no longer in the state this step needs.";
  if (status === 413) return "Your account's server refused the request as too large.";
  return `Your account's server answered with status ${status}. Try again in a moment.`;
}

export const ACCOUNT_WORDING: ServerWording = {
  statusSentence: accountStatusSentence,
  subject: "Your account's server",
  unreadable: (detail) => `Your account's server gave an answer that could not be read (${detail}). Try again later.`,
};

export interface AccountSession {
  /** The cloud API's address. */
  base: string;
  /** The stored session's access token, or null when there is none. */
  accessToken: () => Promise<string | null>;
  /** Trades the refresh token for a new session; false when that failed. */
  refresh: () => Promise<boolean>;
  /** The session was refused again after a refresh (or there is none any more). */
  onAuthLost: () => void;
}

const isUnauthorized = (error: unknown) => error instanceof RelayError && error.status === 401;

/** The account's server as the set-up, the enrollment and the workspace keys call it. */
export function accountCaller(session: AccountSession, api: HttpApi = bridgeHttp): RelayCall {
  const base = session.base.replace(/\/+$/, "");
  const once = async (method: RelayMethod, path: string, body?: unknown) => {
    const token = await session.accessToken();
    if (token === null || token === "") throw new AuthLostError();
    return relayRequest({ base, token, wording: ACCOUNT_WORDING }, method, path, body, api);
  };
  const call = async (method: RelayMethod, path: string, body?: unknown) => {
    try {
      try {
        return await once(method, path, body);
      } catch (error) {
        if (!isUnauthorized(error) || !(await session.refresh())) throw error;
        return await once(method, path, body);
      }
    } catch (error) {
      if (!isUnauthorized(error)) throw error;
      session.onAuthLost();
      throw error instanceof AuthLostError ? error : new AuthLostError();
    }
  };
  return Object.assign(call, { wording: ACCOUNT_WORDING });
}
