// Batch transcription through local speech servers with the real executable: start_transcription
// with provider whispercpp streams an espeak-ng recording to a whisper.cpp-style fake answering in
// server-sent events (started, progress, completed in streamed mode); with provider argmax the
// recording goes as linear16 in one request to the Argmax-style fake (completed in direct mode); an
// argmax base that does not parse fails the run without anything being sent anywhere.

import assert from "node:assert/strict";
import { randomUUID } from "node:crypto";
import { writeFile } from "node:fs/promises";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { invokeInPage, storedSettings } from "./harness.mjs";
import { localTranscript, startFakeLocalSpeechServers } from "./fake-local-speech-servers.mjs";
import { eventsUntilTheRunEnds, prepareFileRun, spokenRecording, startWithTranscriptionEvents } from "./transcription-events.mjs";


describe("local speech servers", () => {
  let fake;
  let app;
  let close;
  let page;
  let speech;
  const call = (command, args) => invokeInPage(page, `plugin:transcription|${command}`, args);
  const params = (sessionId, provider, baseUrl) => ({
    session_id: sessionId,
    provider,
    file_path: speech,
    base_url: baseUrl,
    api_key: "local-key",
    languages: ["en"],
  });
  const finished = (sessionId) => eventsUntilTheRunEnds(page, sessionId);

  before(async () => {
    speech = await spokenRecording("Hello from the local server.");
    fake = await startFakeLocalSpeechServers();
    ({ app, page, close } = await startWithTranscriptionEvents());
    await prepareFileRun(app, page, { file: speech, provider: "whispercpp", baseUrl: fake.whisperBase });
  });

  after(async () => {
    await close?.();
    await fake?.stop();
  });

  it("streams a recording to a whisper.cpp-style server: started, progress, completed", async () => {
    const sessionId = randomUUID();
    const started = await call("start_transcription", { params: params(sessionId, "whispercpp", fake.whisperBase) });
    assert.deepEqual(started, { resolved: null });
    const events = await finished(sessionId);
    assert.equal(events[0].type, "started");
    const streamed = events.filter((event) => event.type === "progress").map((event) => event.event.type);
    assert.deepEqual(streamed, ["progress", "segment", "result"], JSON.stringify(events));
    const completed = events.at(-1);
    assert.equal(completed.type, "completed", JSON.stringify(events));
    assert.equal(completed.mode, "streamed");
    assert.equal(completed.response.results.channels[0].alternatives[0].transcript, localTranscript);
    const request = fake.requests.find((r) => r.url.startsWith("/listen"));
    assert.equal(request.url, "/listen?language=en");
    assert.equal(request.headers["content-type"], "audio/wav");
    assert.equal(request.headers.authorization, undefined);
    assert.ok(request.bytes > 10_000, "the recording was uploaded");
  });

  it("sends a recording to the Argmax-style server in one request: completed in direct mode", async () => {
    const sessionId = randomUUID();
    await prepareFileRun(app, page, { provider: "argmax", baseUrl: fake.argmaxBase });
    const started = await call("start_transcription", { params: params(sessionId, "argmax", fake.argmaxBase) });
    assert.deepEqual(started, { resolved: null });
    const events = await finished(sessionId);
    const completed = events.at(-1);
    assert.equal(completed.type, "completed", JSON.stringify(events));
    assert.equal(completed.mode, "direct");
    assert.equal(completed.response.results.channels[0].alternatives[0].transcript, localTranscript);
    const request = fake.requests.find((r) => r.url.startsWith("/v1/listen"));
    assert.match(request.url, /^\/v1\/listen\?model=nova-3&diarize=true&/);
    assert.match(request.url, /&language=en&detect_language=false&sample_rate=22050$/);
    assert.equal(request.headers.authorization, "Token local-key");
    assert.equal(request.headers["content-type"], "audio/raw;encoding=linear16;rate=22050");
    assert.equal(Number(request.headers["content-length"]), request.bytes);
  });

  it("fails an argmax run whose base does not parse, sending nothing", async () => {
    const before = fake.requests.length;
    const sessionId = randomUUID();
    // Settings refuse an address that does not parse; the user may still write one into settings.json.
    const settings = await storedSettings(app);
    settings.ai = { ...settings.ai, stt_base_urls: { ...(settings.ai?.stt_base_urls ?? {}), argmax: "http://[bad" } };
    await writeFile(join(app.home, "data", "brevanto", "settings.json"), JSON.stringify(settings));
    const started = await call("start_transcription", { params: params(sessionId, "argmax", "http://[bad") });
    assert.deepEqual(started, { resolved: null });
    const failed = (await finished(sessionId)).at(-1);
    assert.equal(failed.type, "failed");
    assert.equal(failed.code, "direct_request_failed");
    assert.equal(fake.requests.length, before);
  });
});
