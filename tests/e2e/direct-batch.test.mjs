// Direct (one request per file) batch transcription through the real executable: start_transcription
// with the groq provider uploads an espeak-ng recording to a fake of Groq's OpenAI-compatible
// endpoint; a rate-limited first answer is repeated after the delay its body names, and the run
// completes in direct mode with the fake's words; a server error fails the run.

import assert from "node:assert/strict";
import { randomUUID } from "node:crypto";
import { after, before, describe, it } from "node:test";
import { eventually, invokeInPage } from "./harness.mjs";
import { directTranscript, startFakeDirectTranscription } from "./fake-direct-transcription.mjs";
import { eventsOf, eventsUntilTheRunEnds, prepareFileRun, spokenRecording, startWithTranscriptionEvents } from "./transcription-events.mjs";

const until = (what, probe) => eventually(probe, what, 30_000);

describe("direct batch transcription", () => {
  let fake;
  let app;
  let close;
  let page;
  let speech;
  const call = (command, args) => invokeInPage(page, `plugin:transcription|${command}`, args);
  const params = (sessionId, apiKey) => ({
    session_id: sessionId,
    provider: "groq",
    file_path: speech,
    base_url: fake.baseUrl,
    api_key: apiKey,
    languages: ["en"],
  });

  before(async () => {
    speech = await spokenRecording("Hello from the direct batch test.");
    fake = await startFakeDirectTranscription();
    ({ app, page, close } = await startWithTranscriptionEvents());
    await prepareFileRun(app, page, { file: speech, provider: "groq", baseUrl: fake.baseUrl });
  });

  after(async () => {
    await close?.();
    await fake?.stop();
  });

  it("repeats a rate-limited upload after its delay and completes in direct mode", async () => {
    const sessionId = randomUUID();
    assert.deepEqual(await call("start_transcription", { params: params(sessionId, "busy-key") }), { resolved: null });
    const events = await eventsUntilTheRunEnds(page, sessionId);
    assert.equal(events[0].type, "started");
    const completed = events.find((event) => event.type === "completed");
    assert.ok(completed, JSON.stringify(events));
    assert.equal(completed.mode, "direct");
    const alternative = completed.response.results.channels[0].alternatives[0];
    assert.equal(alternative.transcript, directTranscript.text);
    assert.deepEqual(alternative.words.map((word) => word.word), directTranscript.words.map((word) => word.word));
    const uploads = fake.requests.filter((request) => request.headers.authorization === "Bearer busy-key");
    assert.equal(uploads.length, 2);
    assert.ok(uploads[1].at - uploads[0].at >= 180, "waited the body's delay");
    assert.ok(uploads[1].bytes > 10_000, "the recording was uploaded");
    assert.match(uploads[1].headers["content-type"], /^multipart\/form-data/);
  });

  it("fails the run when the provider answers with a server error", async () => {
    const sessionId = randomUUID();
    assert.deepEqual(await call("start_transcription", { params: params(sessionId, "broken-key") }), { resolved: null });
    const failed = await until("the failed event", async () =>
      (await eventsOf(page, sessionId)).find((event) => event.type === "failed"));
    assert.equal(failed.code, "direct_request_failed");
    assert.match(failed.error, /500/);
    assert.equal(fake.requests.filter((request) => request.headers.authorization === "Bearer broken-key").length, 1);
  });
});
