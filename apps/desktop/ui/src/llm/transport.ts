// Requests through the back end's HTTP fetch: the head, then the body piece by piece (Base64), with a
// cancel that ends the request on the back end.

import { httpCommands, type FetchRequest, type FetchResponse } from "../bindings";
import { CancelledError, ConnectionError, ProviderStatusError } from "./errors";

export interface HttpApi {
  fetch: (request: FetchRequest) => Promise<FetchResponse>;
  fetchReadBody: (rid: number) => Promise<{ chunk: string; done: boolean }>;
  fetchCancel: (rid: number) => Promise<unknown>;
}

export const bridgeHttp: HttpApi = httpCommands;

function decodeBase64(text: string): Uint8Array {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

export function hostOf(url: string): string {
  try {
    return new URL(url).host;
  } catch {
    return url;
  }
}

function reason(error: unknown): string {
  return typeof error === "string" ? error : error instanceof Error ? error.message : "unknown error";
}

/**
 * Sends `request` and hands each piece of a 2xx body's text to `onText`. A status outside 2xx fails
 * with ProviderStatusError (its body read whole), no answer with ConnectionError, an abort with
 * CancelledError after the back end was told.
 */
export async function fetchText(request: FetchRequest, onText: (text: string) => void, signal?: AbortSignal, api: HttpApi = bridgeHttp): Promise<void> {
  if (signal?.aborted) throw new CancelledError();
  let head: FetchResponse;
  try {
    head = await api.fetch(request);
  } catch (error) {
    throw new ConnectionError(hostOf(request.url), reason(error));
  }
  const cancel = () => void api.fetchCancel(head.rid).catch(() => undefined);
  if (signal?.aborted) {
    cancel();
    throw new CancelledError();
  }
  signal?.addEventListener("abort", cancel, { once: true });
  const decoder = new TextDecoder();
  const success = head.status >= 200 && head.status <= 299;
  let errorBody = "";
  try {
    for (;;) {
      let piece: { chunk: string; done: boolean };
      try {
        piece = await api.fetchReadBody(head.rid);
      } catch (error) {
        if (signal?.aborted) throw new CancelledError();
        throw new ConnectionError(hostOf(request.url), reason(error));
      }
      if (signal?.aborted) throw new CancelledError();
      const text = decoder.decode(decodeBase64(piece.chunk), { stream: !piece.done });
      if (success) {
        if (text !== "") onText(text);
      } else if (errorBody.length < 64 * 1024) {
        errorBody += text;
      }
      if (piece.done) break;
    }
  } finally {
    signal?.removeEventListener("abort", cancel);
  }
  if (!success) throw new ProviderStatusError(head.status, errorBody);
}
