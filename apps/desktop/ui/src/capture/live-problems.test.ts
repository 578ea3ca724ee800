import { describe, expect, it } from "vitest";
import type { DegradedError } from "../bindings";
import { connectionErrorProblem, degradedProblem } from "./live-problems";

// Each reason as the back end sends it (libs/listener, libs/listener-core, plugins/transcription), and
// the start of the sentence the user reads.
describe("degraded reasons", () => {
  it.each<{ degraded: DegradedError; sentence: string; detail?: string }>([
    { degraded: { type: "authentication_failed", provider: "deepgram" }, sentence: "Deepgram did not accept the API key, so live transcription is off. The recording goes on; check the key in Settings." },
    { degraded: { type: "connection_timeout" }, sentence: "Soniox did not answer in time" },
    // Each reconnection is a single try: its "attempt 1/1" is left out of the detail.
    { degraded: { type: "upstream_unavailable", message: "connect failed on attempt 1/1: system: Connection refused (111)" }, sentence: "Brevanto cannot reach Soniox, so live transcription is off for now. Check the server address in Settings and your network connection", detail: "connect failed: system: Connection refused (111)" },
    { degraded: { type: "upstream_unavailable", message: "connect timeout on attempt 1/3" }, sentence: "Soniox did not answer in time" },
    { degraded: { type: "upstream_unavailable", message: "connect retries exhausted after 3 attempts: io error" }, sentence: "Brevanto cannot reach Soniox" },
    { degraded: { type: "upstream_unavailable", message: "Cannot reach transcription server at https://stt.example.com/v1" }, sentence: "Brevanto cannot reach Soniox" },
    { degraded: { type: "upstream_unavailable", message: "Local transcription server is not running" }, sentence: "The local Soniox server is not running" },
    { degraded: { type: "upstream_unavailable", message: "HTTP 503 Service Unavailable - maintenance" }, sentence: "Soniox is busy or having trouble (HTTP 503)" },
    { degraded: { type: "upstream_unavailable", message: "remote closed websocket with code 1011: internal" }, sentence: "Soniox closed the connection" },
    { degraded: { type: "upstream_unavailable", message: "stream ended" }, sentence: "Soniox closed the connection" },
    { degraded: { type: "upstream_unavailable", message: "message parse error: expected value" }, sentence: "Brevanto cannot reach Soniox" },
    { degraded: { type: "provider_configuration", provider: "deepgram", message: "HTTP 400 Bad Request - unknown model" }, sentence: "Deepgram refused the session's settings, so live transcription is off. Check the model, the spoken languages and the server address in Settings" },
    // A 404 names an address without a live route, whichever way it arrives.
    { degraded: { type: "provider_configuration", provider: "deepgram", message: "HTTP 404 Not Found" }, sentence: "Deepgram has no live transcription service at this server address (HTTP 404), so live transcription is off. Check the server address in Settings" },
    { degraded: { type: "upstream_unavailable", message: "connect failed on attempt 1/1: HTTP 404 Not Found" }, sentence: "Soniox has no live transcription service at this server address", detail: "connect failed: HTTP 404 Not Found" },
    { degraded: { type: "provider_configuration", provider: "gladia", message: "provider_unavailable: Gladia live transcription is not available yet" }, sentence: "Live transcription with Gladia is not available in this version yet. Choose another provider in Settings" },
    { degraded: { type: "provider_configuration", provider: "cartesia", message: "invalid request: bad url" }, sentence: "Cartesia refused the session's settings" },
    { degraded: { type: "stream_error", message: "deepgram: too many requests" }, sentence: "Deepgram reported an error" },
    { degraded: { type: "stream_error", message: "killed" }, sentence: "Soniox stopped sending words back" },
    { degraded: { type: "stream_error", message: "listener audio channel unavailable" }, sentence: "Live transcription with Soniox stopped because the audio no longer reached it" },
    { degraded: { type: "stream_error", message: "listener terminated without reason" }, sentence: "Live transcription with Soniox stopped working" },
  ])("$degraded.type: $sentence", ({ degraded, sentence, detail }) => {
    const problem = degradedProblem(degraded, "Soniox");
    expect(problem.sentence.startsWith(sentence)).toBe(true);
    expect(problem.detail).toBe(detail ?? ("message" in degraded ? degraded.message : null));
  });
});

describe("connection errors", () => {
  it.each([
    { error: "listen_ws_connect_failed: ConnectFailed(1/1, auth=false, status=None, retryable=true, retry_after=None, system: Connection refused (111))", sentence: "Brevanto cannot reach Deepgram" },
    { error: "listen_ws_connect_failed: ConnectFailed(1/1, auth=true, status=Some(401), retryable=false, retry_after=None, HTTP 401)", sentence: "Deepgram did not accept the API key" },
    { error: "listen_ws_connect_failed: ConnectFailed(1/1, auth=false, status=Some(429), retryable=true, retry_after=Some(5), HTTP 429)", sentence: "Deepgram is busy or having trouble (HTTP 429)" },
    { error: "listen_ws_connect_failed: ConnectFailed(1/1, auth=false, status=Some(404), retryable=false, retry_after=None, HTTP 404)", sentence: "Deepgram has no live transcription service at this server address" },
    { error: "listen_ws_connect_failed: Connection(Io(TimedOut: deadline))", sentence: "Deepgram did not answer in time" },
    { error: "listen_provider_configuration_failed: soniox: unknown model", sentence: "Deepgram refused the session's settings" },
    { error: "listen_client_build_failed: bad base url", sentence: "Deepgram refused the session's settings" },
    { error: "provider_batch_only: OpenAI only supports batch transcription", sentence: "Deepgram does not offer live transcription" },
    { error: "provider_unavailable: Gladia live transcription is not available yet", sentence: "Live transcription with Deepgram is not available in this version yet" },
    { error: "unsupported_platform: Sorvel realtime transcription requires macOS Apple Silicon", sentence: "The Deepgram engine does not run on Linux" },
    { error: "[soniox] Audio format not supported (code: 400)", sentence: "Soniox refused the session's settings" },
    { error: "[deepgram] internal error (code: none)", sentence: "Deepgram reported an error" },
  ])("$error", ({ error, sentence }) => {
    const problem = connectionErrorProblem(error, "Deepgram");
    expect(problem.sentence.startsWith(sentence)).toBe(true);
    expect(problem.detail).toBe(error);
  });
});
