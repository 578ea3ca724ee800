// The sign-in service's token endpoint through the back end's HTTP fetch. The answer is kept as the
// text the service sent (the stored session record, unchanged); its sentences never carry a token.

import { bridgeHttp, fetchText, hostOf, type HttpApi } from "../llm/transport";
import { ConnectionError, ProviderStatusError } from "../llm/errors";
import { tokenEndpoint } from "./services";

export type TokenGrant = { grant_type: "authorization_code"; code: string; code_verifier: string } | { grant_type: "refresh_token"; refresh_token: string };

/** What the page reads of a stored session; the back end reads the rest. */
export type SessionRecord = { access_token: string; refresh_token?: string | null; expires_at?: number | null; user?: { id: string } | null };

export class TokenRequestError extends Error {
  constructor(
    message: string,
    readonly status: number | null = null,
  ) {
    super(message);
  }
}

const ANSWER_LIMIT = 256 * 1024;

/** A stored session's text read for the fields the page uses, or null when it is no session. */
export function readSession(text: string | null): SessionRecord | null {
  if (text === null) return null;
  try {
    const value = JSON.parse(text) as unknown;
    if (typeof value !== "object" || value === null) return null;
    const record = value as SessionRecord;
    return typeof record.access_token === "string" && record.access_token !== "" ? record : null;
  } catch {
    return null;
  }
}

/** Sends `grant` to the token endpoint and answers the session's text and its reading. */
export async function requestSession(signInBase: string, grant: TokenGrant, api: HttpApi = bridgeHttp): Promise<{ text: string; session: SessionRecord }> {
  const url = tokenEndpoint(signInBase);
  let answer = "";
  try {
    await fetchText(
      { method: "POST", url, headers: [["content-type", "application/json"]], body: JSON.stringify(grant) },
      (piece) => {
        if (answer.length <= ANSWER_LIMIT) answer += piece;
      },
      undefined,
      api,
    );
  } catch (error) {
    if (error instanceof ProviderStatusError) throw new TokenRequestError(`The sign-in service answered with status ${error.status}.`, error.status);
    if (error instanceof ConnectionError) throw new TokenRequestError(`Could not reach the sign-in service at ${error.host}.`);
    throw new TokenRequestError(`Could not reach the sign-in service at ${hostOf(url)}.`);
  }
  const session = answer.length > ANSWER_LIMIT ? null : readSession(answer);
  if (session === null) throw new TokenRequestError("The sign-in service's answer is not a session.");
  return { text: answer, session };
}
