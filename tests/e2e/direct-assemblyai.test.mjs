// AssemblyAI's file transcription through the real executable: start_transcription with provider
// "assemblyai" uploads an espeak-ng recording to a fake of AssemblyAI's REST API, creates the job on
// the upload URL it answered, polls until the job is done and completes in direct mode with the
// job's words and speakers; a job that ends in an error fails the run with its text.

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { randomUUID } from "node:crypto";
import { mkdtemp } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { eventually, invokeInPage, openBrowser, openConnectedPage, startBrevanto } from "./harness.mjs";
import { startFakeAssemblyAI } from "./fake-assemblyai.mjs";
import { eventsOf, recordTranscriptionEvents } from "./transcription-events.mjs";

// Jobs are polled every 3 s.
const until = (what, probe) => eventually(probe, what, 30_000);
const WORDS = [["Hello", "A"], ["from", "A"], ["AssemblyAI.", "B"]];

describe("AssemblyAI file transcription", () => {
  let fake;
  let app;
  let browser;
  let page;
  let speech;
  const start = (sessionId, apiKey) =>
    invokeInPage(page, "plugin:transcription|start_transcription", {
      params: { session_id: sessionId, provider: "assemblyai", file_path: speech, base_url: fake.baseUrl, api_key: apiKey, languages: ["en"] },
    });
  const ended = (sessionId) =>
    until("the run's end", async () => {
      const events = await eventsOf(page, sessionId);
      return events.some((event) => event.type === "completed" || event.type === "failed") ? events : null;
    });

  before(async () => {
    const dir = await mkdtemp(join(tmpdir(), "brevanto-assemblyai-"));
    speech = join(dir, "speech.wav");
    execFileSync("espeak-ng", ["-w", speech, "Hello from AssemblyAI."]);
    fake = await startFakeAssemblyAI(WORDS);
    app = await startBrevanto();
    browser = await openBrowser();
    page = await openConnectedPage(browser, app);
    await recordTranscriptionEvents(page);
  });

  after(async () => {
    await browser?.close();
    await app?.stop();
    await fake?.stop();
  });

  it("uploads, creates the job on the upload URL, polls until it is done and completes with its words and speakers", async () => {
    const sessionId = randomUUID();
    assert.deepEqual(await start(sessionId, "aai-key"), { resolved: null });
    const events = await ended(sessionId);
    const completed = events.find((event) => event.type === "completed");
    assert.ok(completed, JSON.stringify(events));
    assert.equal(completed.mode, "direct");
    const [channel] = completed.response.results.channels;
    const words = channel.alternatives[0].words;
    assert.deepEqual(words.map((word) => word.word), WORDS.map(([text]) => text));
    // Speakers are numbered by first appearance.
    assert.deepEqual(words.map((word) => word.speaker), [0, 0, 1]);
    assert.deepEqual(words.map((word) => word.start), [0.2, 0.6, 1.0]);

    const mine = fake.requests.filter((request) => request.headers.authorization === "aai-key");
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
    assert.deepEqual(await start(sessionId, "silent-key"), { resolved: null });
    const failed = (await ended(sessionId)).find((event) => event.type === "failed");
    assert.ok(failed);
    assert.match(failed.error, /transcription failed: Audio file is silent/);
  });
});
