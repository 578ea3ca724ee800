// Requests to the user's own sync relay through the back end, which holds its account token (the page
// never does), and to the account's server through the back end's HTTP fetch with the session's token
// as the bearer. An answer is read up to 1 MiB and parsed as JSON; every failure becomes a sentence for
// the Sync section, with the token cut out of anything the back end said.

import { dbCommands, type RelayReply } from "../bindings";
import { bridgeHttp, fetchText, hostOf, type HttpApi } from "../llm/transport";
import { CancelledError, ConnectionError, ProviderStatusError, connectionSentence } from "../llm/errors";
import { RelayRecordError } from "./records";

export const RELAY_ANSWER_LIMIT = 1024 * 1024;

export const TOKEN_WRONG = "The relay did not accept this account token. Check the token the relay printed when you added the account.";
export const ADDRESS_INVALID = "Enter the relay's address as it printed it, for example http://127.0.0.1:8787.";

/** A relay request that failed; `status` is the relay's answer when it gave one. */
export class RelayError extends Error {
  constructor(
    message: string,
    readonly status: number | null = null,
  ) {
    super(message);
  }
}

/** How failures name the server a request went to. */
export interface ServerWording {
  /** The sentence for an answer with this status. */
  statusSentence: (status: number) => string;
  /** The server as a sentence's subject: "The relay". */
  subject: string;
  /** The sentence for an answer that is not what its route gives. */
  unreadable: (detail: string) => string;
}

/** A server reached through the back end's fetch with a bearer token: the account's server. */
export interface RelayConnection {
  /** The server's address without a trailing slash. */
  base: string;
  token: string;
  /** The relay's own sentences when absent. */
  wording?: ServerWording;
}

/** The address as typed, checked and without trailing slashes; null when it is no http(s) address. */
export function relayBase(address: string): string | null {
  const trimmed = address.trim().replace(/\/+$/, "");
  try {
    const url = new URL(trimmed);
    if ((url.protocol !== "http:" && url.protocol !== "https:") || url.username !== "" || url.password !== "" || url.search !== "" || url.hash !== "") return null;
    return trimmed;
  } catch {
    return null;
  }
}

function relayStatusSentence(status: number): string {
  if (status === 401) return TOKEN_WRONG;
  if (status === 403) return "The relay refused this request for this account.";
  if (status === 404) return "The relay does not know this request, or this address is not a sync relay. Check the relay's address.";
  if (status === 409) return "The relay says this request is no longer in the state this step needs.";
  if (status === 413) return "The relay refused the request as too large.";
  return `The relay answered with status ${status}. Check that the relay is running and try again.`;
}

export const RELAY_WORDING: ServerWording = {
  statusSentence: relayStatusSentence,
  subject: "The relay",
  unreadable: (detail) => `The relay's answer could not be read (${detail}). Check that the address is your sync relay.`,
};

export type RelayMethod = "GET" | "POST" | "PUT";
/** A server's routes as a function of method, path and body; `wording` names the server in failures. */
export type RelayCall = ((method: RelayMethod, path: string, body?: unknown) => Promise<unknown>) & { wording?: ServerWording };

/**
 * Sends one request to `path` (which begins with "/") and answers the parsed JSON of the reply, or null
 * for an empty one.
 */
export async function relayRequest(connection: RelayConnection, method: RelayMethod, path: string, body?: unknown, api: HttpApi = bridgeHttp): Promise<unknown> {
  const url = `${connection.base}${path}`;
  const wording = connection.wording ?? RELAY_WORDING;
  const headers = [["authorization", `Bearer ${connection.token}`]];
  if (body !== undefined) headers.push(["content-type", "application/json"]);
  const stop = new AbortController();
  const encoder = new TextEncoder();
  let answer = "";
  let size = 0;
  let tooLarge = false;
  const cut = (text: string) => (connection.token === "" ? text : text.split(connection.token).join("[token]"));
  try {
    await fetchText(
      { method, url, headers, body: body === undefined ? null : JSON.stringify(body) },
      (piece) => {
        size += encoder.encode(piece).length;
        if (size > RELAY_ANSWER_LIMIT) {
          tooLarge = true;
          stop.abort();
          return;
        }
        answer += piece;
      },
      stop.signal,
      api,
    );
  } catch (error) {
    if (tooLarge && error instanceof CancelledError) throw new RelayError(`${wording.subject}'s answer is larger than 1 MiB, so it was not read.`);
    if (error instanceof ProviderStatusError) throw new RelayError(wording.statusSentence(error.status), error.status);
    if (error instanceof ConnectionError) throw new RelayError(cut(connectionSentence(error.host, error.reason)));
    throw new RelayError(`Could not reach ${hostOf(url)}.`);
  }
  return parseAnswer(answer, wording);
}

/** The part of the db plugin that reaches the user's relay with its account token. */
export interface RelayBackEnd {
  relayRequest: (method: string, path: string, body: string | null) => Promise<RelayReply>;
}

/** Parses a relay's answer text: null for an empty one. */
function parseAnswer(answer: string, wording: ServerWording): unknown {
  if (answer.trim() === "") return null;
  try {
    return JSON.parse(answer) as unknown;
  } catch {
    throw new RelayError(`${wording.subject}'s answer could not be read: it is not JSON.`);
  }
}

/**
 * The user's relay (of Settings > Sync) as a function of method, path and body: the back end sends
 * each request there with the account token, and answers only the members these screens read (where the
 * set-up record named the token, it is empty: the configuration commands add it again).
 */
export function relayThroughBackEnd(backEnd: RelayBackEnd = dbCommands): RelayCall {
  const call = async (method: RelayMethod, path: string, body?: unknown) => {
    let reply: RelayReply;
    try {
      reply = await backEnd.relayRequest(method, path, body === undefined ? null : JSON.stringify(body));
    } catch (error) {
      throw new RelayError(typeof error === "string" ? error : "Could not reach your relay.");
    }
    if (reply.status < 200 || reply.status > 299) throw new RelayError(RELAY_WORDING.statusSentence(reply.status), reply.status);
    return parseAnswer(reply.body, RELAY_WORDING);
  };
  return Object.assign(call, { wording: RELAY_WORDING });
}

/** Reads an answer with `reader`, turning a shape the route does not give into a sentence. */
export function readAnswer<T>(value: unknown, reader: (value: unknown) => T, wording: ServerWording = RELAY_WORDING): T {
  try {
    return reader(value);
  } catch (error) {
    if (error instanceof RelayRecordError) throw new RelayError(wording.unreadable(error.message));
    throw error;
  }
}
