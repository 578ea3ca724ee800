// Gladia's file transcription through the real executable: start_transcription with provider
// "gladia" uploads an espeak-ng recording to a fake of Gladia's pre-recorded API, creates the job on
// the audio URL it answered, polls until the job is done and completes in direct mode with the
// utterances' words and speakers; a job that ends in an error fails the run with its code.

import assert from "node:assert/strict";
import { randomUUID } from "node:crypto";
import { describe, it } from "node:test";
import { startFakeGladia } from "./fake-gladia.mjs";
import { providerFileRun } from "./transcription-events.mjs";

const WORDS = [["Hello", 0], ["from", 0], ["Gladia.", 1]];

describe("Gladia file transcription", () => {
  const run = providerFileRun({ provider: "gladia", phrase: "Hello from Gladia.", startFake: () => startFakeGladia(WORDS) });

  it("uploads, creates the job on the audio URL, polls until it is done and completes with the utterances' words and speakers", async () => {
    const sessionId = randomUUID();
    assert.deepEqual(await run.start(sessionId, "gladia-key"), { resolved: null });
    const events = await run.ended(sessionId);
    const completed = events.find((event) => event.type === "completed");
    assert.ok(completed, JSON.stringify(events));
    assert.equal(completed.mode, "direct");
    const [channel] = completed.response.results.channels;
    assert.equal(channel.alternatives[0].transcript, "Hello from Gladia.");
    const words = channel.alternatives[0].words;
    // The provider's words come with a leading blank; the result's are trimmed.
    assert.deepEqual(words.map((word) => word.word), WORDS.map(([text]) => text));
    assert.deepEqual(words.map((word) => word.speaker), WORDS.map(([, speaker]) => speaker));
    assert.deepEqual(words.map((word) => word.start), [0.2, 0.6, 1.0]);

    const mine = run.fake.requests.filter((request) => request.headers["x-gladia-key"] === "gladia-key");
    assert.deepEqual(mine.map((request) => `${request.method} ${request.url.replace(/job-\d+/, "<id>")}`), [
      "POST /v2/upload",
      "POST /v2/pre-recorded",
      "GET /v2/pre-recorded/<id>",
      "GET /v2/pre-recorded/<id>",
    ]);
    assert.match(mine[0].headers["content-type"], /^multipart\/form-data; boundary=/);
    assert.match(mine[0].body.toString("latin1"), /name="audio"; filename="speech.wav"\r\nContent-Type: audio\/wav/);
    assert.ok(mine[0].bytes > 10_000, "the recording was uploaded");
    assert.deepEqual(mine[1].json.language_config, { languages: ["en"], code_switching: false });
    assert.equal(mine[1].json.diarization, true);
  });

  it("fails the run with the job's error code", async () => {
    const sessionId = randomUUID();
    assert.deepEqual(await run.start(sessionId, "failing-key"), { resolved: null });
    const failed = (await run.ended(sessionId)).find((event) => event.type === "failed");
    assert.ok(failed);
    assert.match(failed.error, /transcription failed: audio_too_short/);
  });
});
