// What the user reads when a language model request fails.

import { DEVELOPER_FORM, userErrorText } from "../command-errors";

/** A provider's answer with a status outside 2xx. */
export class ProviderStatusError extends Error {
  constructor(
    readonly status: number,
    readonly body: string,
  ) {
    super(`status ${status}`);
  }
}

/** The request never got an answer: refused, not connected, timed out. */
export class ConnectionError extends Error {
  constructor(
    readonly host: string,
    readonly reason: string,
  ) {
    super(reason);
  }
}

/** The user cancelled the request. */
export class CancelledError extends Error {
  constructor() {
    super("cancelled");
  }
}

const MESSAGE_LIMIT = 300;

/** The message of a provider's error body: OpenAI's `error.message`, Bedrock's `message`, a `detail`
 * text, else the text; "" for JSON without one of them or for text in a developer's form. */
export function providerMessage(body: string): string {
  let message = body.trim();
  try {
    const parsed: unknown = JSON.parse(body);
    if (typeof parsed === "object" && parsed !== null) {
      const record = parsed as { error?: { message?: unknown } | string; message?: unknown; Message?: unknown; detail?: unknown };
      const candidate =
        typeof record.error === "object" && record.error !== null
          ? record.error.message
          : typeof record.error === "string"
            ? record.error
            : record.message ?? record.Message ?? record.detail;
      message = typeof candidate === "string" ? candidate.trim() : "";
    }
  } catch {
    // not JSON: the text as it is
  }
  if (DEVELOPER_FORM.test(message)) return "";
  const characters = Array.from(message);
  return characters.length > MESSAGE_LIMIT ? characters.slice(0, MESSAGE_LIMIT).join("") : message;
}

const withStop = (text: string): string => (/[.!?…]$/.test(text) ? text : `${text}.`);

export function statusSentence(status: number, body: string, model: string): string {
  if (status === 401 || status === 403) return "The model provider refused the API key. Check it in Settings > AI.";
  if (status === 404) return `The provider has no model named ${model}.`;
  if (status === 429) return "The provider is limiting requests. Try again in a minute.";
  const message = providerMessage(body);
  const next = status >= 500 ? "Try again later." : "Check the model and the server address in Settings > AI.";
  return message === "" ? `The provider answered ${status} without saying why. ${next}` : `The provider answered ${status}: ${withStop(message)} ${next}`;
}

export function connectionSentence(host: string, reason: string): string {
  const trimmed = reason.trim().replace(/[.\s]+$/, "");
  return `Could not reach ${host}: ${trimmed}. Check the server address in Settings > AI and the network connection.`;
}

/** The sentence for any failure of a request to `model`, with `key` never shown. */
export function failureSentence(error: unknown, model: string, key: string): string {
  let sentence: string;
  if (error instanceof ProviderStatusError) sentence = statusSentence(error.status, error.body, model);
  else if (error instanceof ConnectionError) sentence = connectionSentence(error.host, error.reason);
  else if (error instanceof CancelledError) sentence = error.message;
  else if (error instanceof Error || typeof error === "string") sentence = withStop(userErrorText(error));
  else sentence = "The request failed.";
  return key === "" ? sentence : sentence.split(key).join("[key]");
}
