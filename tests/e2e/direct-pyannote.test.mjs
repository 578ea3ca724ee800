// pyannote's file transcription through the real executable: start_transcription with provider
// "pyannote" asks a fake of pyannote's API for an upload location, puts an espeak-ng recording there
// without the key, creates the diarization job for that media key, polls until it succeeds and
// completes in direct mode with the job's words and speakers; a failed job fails the run with its text.

import assert from "node:assert/strict";
import { randomUUID } from "node:crypto";
import { describe, it } from "node:test";
import { startFakePyannote } from "./fake-pyannote.mjs";
import { providerFileRun } from "./transcription-events.mjs";

const WORDS = [["Hello", "SPEAKER_00"], ["from", "SPEAKER_00"], ["pyannote.", "SPEAKER_01"]];

describe("pyannote file transcription", () => {
  const run = providerFileRun({ provider: "pyannote", phrase: "Hello from pyannote.", startFake: () => startFakePyannote(WORDS), params: { max_speakers: 2 } });

  it("puts the recording at the upload location, runs the job on its media key and completes with its words and speakers", async () => {
    const sessionId = randomUUID();
    assert.deepEqual(await run.start(sessionId, "py-key"), { resolved: null });
    const events = await run.ended(sessionId);
    const completed = events.find((event) => event.type === "completed");
    assert.ok(completed, JSON.stringify(events));
    assert.equal(completed.mode, "direct");
    const [channel] = completed.response.results.channels;
    assert.equal(channel.alternatives[0].transcript, "Hello from pyannote.");
    const words = channel.alternatives[0].words;
    assert.deepEqual(words.map((word) => word.word), WORDS.map(([text]) => text));
    assert.deepEqual(words.map((word) => word.speaker), [0, 0, 1]);

    assert.deepEqual(run.fake.requests.map((request) => `${request.method} ${request.url}`), [
      "POST /v1/media/input",
      "PUT /bucket/1?signature=s%2F1",
      "POST /v1/diarize",
      "GET /v1/jobs/job-1",
      "GET /v1/jobs/job-1",
    ]);
    const [media, upload, job] = run.fake.requests;
    for (const request of [media, job]) assert.equal(request.headers.authorization, "Bearer py-key");
    assert.equal(upload.headers.authorization, undefined);
    assert.equal(upload.headers["content-type"], "audio/wav");
    assert.ok(upload.bytes > 10_000, "the recording was uploaded");
    assert.match(media.json.url, /^media:\/\/tessarin\/\d+-\d+-[0-9a-f]{32}-speech\.wav$/);
    assert.deepEqual(job.json, {
      url: media.json.url,
      model: "precision-2",
      transcription: true,
      transcriptionConfig: { model: "parakeet-tdt-0.6b-v3" },
      maxSpeakers: 2,
    });
  });

  it("fails the run with the failed job's error", async () => {
    const sessionId = randomUUID();
    assert.deepEqual(await run.start(sessionId, "failing-key"), { resolved: null });
    const failed = (await run.ended(sessionId)).find((event) => event.type === "failed");
    assert.ok(failed);
    assert.match(failed.error, /Audio too short/);
  });
});
