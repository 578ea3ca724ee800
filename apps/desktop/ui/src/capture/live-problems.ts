// Why live transcription is off or lost, told to the user: one sentence that names the provider and
// says what to check, and the back end's own text as a detail below it. The back end sends its
// reasons as a degraded state (in the start event) and as connection errors (status events).

import type { DegradedError } from "../bindings";
import { sttProvider } from "../data/providers";

export interface LiveProblem {
  sentence: string;
  /** The back end's text, as it came; none when the sentence says everything. */
  detail: string | null;
}

type Cause =
  | "key"
  | "configuration"
  | "no_live_service"
  | "not_available"
  | "batch_only"
  | "unsupported_platform"
  | "local_server"
  | "unreachable"
  | "timeout"
  | "stalled"
  | "closed"
  | "busy"
  | "provider_error"
  | "audio_lost"
  | "unknown";

const GOES_ON = "the recording goes on";
const RETRIES = "the recording goes on and Brevanto keeps trying to reconnect";

function sentence(cause: Cause, provider: string, status: number | null): string {
  switch (cause) {
    case "key":
      return `${provider} did not accept the API key, so live transcription is off. The recording goes on; check the key in Settings.`;
    case "configuration":
      return `${provider} refused the session's settings, so live transcription is off. Check the model, the spoken languages and the server address in Settings; ${GOES_ON}.`;
    case "no_live_service":
      return `${provider} has no live transcription service at this server address (HTTP 404), so live transcription is off. Check the server address in Settings; ${GOES_ON}.`;
    case "not_available":
      return `Live transcription with ${provider} is not available in this version yet. Choose another provider in Settings; ${GOES_ON}.`;
    case "batch_only":
      return `${provider} does not offer live transcription. Choose another provider in Settings; ${GOES_ON}.`;
    case "unsupported_platform":
      return `The ${provider} engine does not run on Linux, so live transcription is off. Choose another provider in Settings; ${GOES_ON}.`;
    case "local_server":
      return `The local ${provider} server is not running, so live transcription is off for now. Start it, or check the server address in Settings; ${RETRIES}.`;
    case "unreachable":
      return `Brevanto cannot reach ${provider}, so live transcription is off for now. Check the server address in Settings and your network connection; ${RETRIES}.`;
    case "timeout":
      return `${provider} did not answer in time, so live transcription is off for now. Check your network connection; ${RETRIES}.`;
    case "stalled":
      return `${provider} stopped sending words back, so live transcription is off for now. Check your network connection; ${RETRIES}.`;
    case "closed":
      return `${provider} closed the connection, so live transcription is off for now; ${RETRIES}.`;
    case "busy":
      return `${provider} is busy or having trouble${status ? ` (HTTP ${status})` : ""}, so live transcription is off for now; ${RETRIES}.`;
    case "provider_error":
      return `${provider} reported an error, so live transcription is off for now; ${RETRIES}. If it keeps happening, check the key and the model in Settings.`;
    case "audio_lost":
      return `Live transcription with ${provider} stopped because the audio no longer reached it; ${RETRIES}.`;
    case "unknown":
      return `Live transcription with ${provider} stopped working, so it is off for now; ${RETRIES}. If it keeps happening, check the server address, the key and your network connection.`;
  }
}

/** An HTTP status the text carries: "HTTP 503 ...", "status=Some(401)", "(code: 429)". */
function statusIn(text: string): number | null {
  const match = /\bHTTP (\d{3})\b|status=Some\((\d{3})\)|\(code: (\d{3})\)|\bHttp\((\d{3})\b/.exec(text);
  const digits = match?.slice(1).find((group) => group !== undefined);
  return digits ? Number(digits) : null;
}

function causeOfStatus(status: number): Cause | null {
  if (status === 401 || status === 403) return "key";
  // A 404 is an address that serves no live route (a wrong path or another kind of server), not settings refused.
  if (status === 404) return "no_live_service";
  if (status === 400 || status === 402 || status === 422) return "configuration";
  if (status === 429 || status >= 500) return "busy";
  return null;
}

/** The cause a back-end text names; `fallback` when it names none. */
function causeOf(text: string, fallback: Cause): Cause {
  const lower = text.toLowerCase();
  if (lower.startsWith("unsupported_platform:")) return "unsupported_platform";
  if (lower.startsWith("provider_batch_only:")) return "batch_only";
  if (lower.startsWith("provider_unavailable:")) return "not_available";
  if (/^(listen_provider_configuration_failed|listen_client_build_failed|missing_model|sorvel_model_invalid|apple_speech_model_invalid):/.test(lower))
    return "configuration";
  if (lower.includes("local transcription server is not running")) return "local_server";
  if (lower.includes("auth=true")) return "key";
  const status = statusIn(text);
  const byStatus = status === null ? null : causeOfStatus(status);
  if (byStatus) return byStatus;
  if (lower.includes("audio channel")) return "audio_lost";
  if (/stall|\bkilled\b/.test(lower)) return "stalled";
  if (/remote closed|remoteclosed|stream ended/.test(lower)) return "closed";
  if (/connect(ion)? timeout|connecttimeout|timed ?out|timeout/.test(lower)) return "timeout";
  if (/connect failed|connectfailed|connect retries|cannot reach|refused|unreachable|resolve|dns|handshake|io\(|tls|ssl|certificate/.test(lower))
    return "unreachable";
  if (/^\[[^\]]+\] /.test(text)) return "provider_error";
  return fallback;
}

/** The provider's display name for an id the back end sends ("deepgram"), else `current`. */
export function providerDisplayName(id: string | null | undefined, current: string): string {
  if (!id) return current;
  const known = sttProvider(id.toLowerCase());
  if (known) return known.name;
  return id.charAt(0).toUpperCase() + id.slice(1);
}

function detailOf(text: string | undefined): string | null {
  // Each reconnection makes one try of its own, so "on attempt 1/1" counts nothing the user can follow;
  // the panel counts the failed tries instead.
  const trimmed = text?.replace(/ on attempt 1\/1\b/g, "").trim() ?? "";
  return trimmed === "" ? null : trimmed;
}

/** A degraded state of the start event. `current`: the name of the provider the recording uses. */
export function degradedProblem(degraded: DegradedError, current: string): LiveProblem {
  const message = "message" in degraded ? degraded.message : "";
  // A provider's own error arrives as "<provider id>: <its message>".
  const reporter = degraded.type === "stream_error" ? /^([a-z]+): /.exec(message)?.[1] : undefined;
  const provider = providerDisplayName("provider" in degraded ? degraded.provider : reporter, current);
  let cause: Cause;
  switch (degraded.type) {
    case "authentication_failed":
      cause = "key";
      break;
    case "connection_timeout":
      cause = "timeout";
      break;
    case "provider_configuration": {
      const named = causeOf(message, "configuration");
      const kept: Cause[] = ["not_available", "batch_only", "unsupported_platform", "no_live_service"];
      cause = kept.includes(named) ? named : "configuration";
      break;
    }
    case "upstream_unavailable":
      cause = causeOf(message, "unreachable");
      break;
    case "stream_error":
      cause = causeOf(message, reporter ? "provider_error" : "unknown");
      break;
  }
  return { sentence: sentence(cause, provider, statusIn(message)), detail: detailOf(message) };
}

/** The text of a connection error status event. */
export function connectionErrorProblem(error: string, current: string): LiveProblem {
  const tagged = /^\[([^\]]+)\] /.exec(error);
  const provider = providerDisplayName(tagged?.[1], current);
  const cause = causeOf(error, "unreachable");
  return { sentence: sentence(cause, provider, statusIn(error)), detail: detailOf(error) };
}
