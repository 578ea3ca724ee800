// AssemblyAI's file transcription through the real executable: start_transcription with provider
// "assemblyai" uploads an espeak-ng recording to a fake of AssemblyAI's REST API, creates the job on
// the upload URL it answered, polls until the job is done and completes in direct mode with the
// job's words and speakers; a job that ends in an error fails the run with its text.

import assert from "node:assert/strict";
import { randomUUID } from "node:crypto";
import { describe, it } from "node:test";
import { startFakeAssemblyAI } from "./fake-assemblyai.mjs";
import { providerFileRun } from "./transcription-events.mjs";

const WORDS = [["Hello", "A"], ["from", "A"], ["AssemblyAI.", "B"]];

describe("AssemblyAI file transcription", () => {
  const run = providerFileRun({ provider: "assemblyai", phrase: "Hello from AssemblyAI.", startFake: () => startFakeAssemblyAI(WORDS) });

  it("uploads, creates the job on the upload URL, polls until it is done and completes with its words and speakers", async () => {
    const sessionId = randomUUID();
    assert.deepEqual(await run.start(sessionId, "aai-key"), { resolved: null });
    const events = await run.ended(sessionId);
    const completed = events.find((event) => event.type === "completed");
    assert.ok(completed, JSON.stringify(events));
    assert.equal(completed.mode, "direct");
    const [channel] = completed.response.results.channels;
    const words = channel.alternatives[0].words;
    assert.deepEqual(words.map((word) => word.word), WORDS.map(([text]) => text));
    // Speakers are numbered by first appearance.
    assert.deepEqual(words.map((word) => word.speaker), [0, 0, 1]);
    assert.deepEqual(words.map((word) => word.start), [0.2, 0.6, 1.0]);

    const mine = run.fake.requests.filter((request) => request.headers.authorization === "aai-key");
    assert.deepEqual(mine.map((request) => `${request.method} ${request.url.replace(/job-\d+/, "<id>")}`), [
      "POST /v2/upload",
      "POST /v2/transcript",
      "GET /v2/transcript/<id>",
      "GET /v2/transcript/<id>",
    ]);
    assert.equal(mine[0].headers["content-type"], "audio/wav");
    assert.ok(mine[0].bytes > 10_000, "the recording was uploaded");
    assert.equal(mine[1].json.language_code, "en");
    assert.equal(mine[1].json.speaker_labels, true);
  });

  it("fails the run with the job's error", async () => {
    const sessionId = randomUUID();
    assert.deepEqual(await run.start(sessionId, "silent-key"), { resolved: null });
    const failed = (await run.ended(sessionId)).find((event) => event.type === "failed");
    assert.ok(failed);
    assert.match(failed.error, /transcription failed: Audio file is silent/);
  });
});
