// Batch transcription of a recorded file through the real executable: start_transcription with the
// openai provider streams from a fake of OpenAI's transcription endpoint (server-sent events) and
// reports through "transcription-event": started, growing progress, completed; a refused key fails
// the start; stop_transcription ends a run mid-stream and closes the provider's connection. The
// on-device routes (Sorvel, Apple Speech) run their engines, whose Linux bridges refuse.

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { randomUUID } from "node:crypto";
import { after, before, describe, it } from "node:test";
import { eventually, invokeInPage } from "./harness.mjs";
import { startFakeTranscription } from "./fake-transcription.mjs";
import { eventsOf, prepareFileRun, spokenRecording, startWithTranscriptionEvents } from "./transcription-events.mjs";

const until = (what, probe) => eventually(probe, what, 30_000);

describe("batch transcription", () => {
  let fake;
  let app;
  let close;
  let page;
  let speech;
  const call = (command, args) => invokeInPage(page, `plugin:transcription|${command}`, args);
  const params = (sessionId, apiKey) => ({
    session_id: sessionId,
    provider: "openai",
    file_path: speech,
    base_url: fake.baseUrl,
    api_key: apiKey,
    languages: ["en"],
  });

  before(async () => {
    speech = await spokenRecording("Hello from the batch test.");
    fake = await startFakeTranscription();
    ({ app, page, close } = await startWithTranscriptionEvents());
    await prepareFileRun(app, page, { file: speech, provider: "openai", baseUrl: fake.baseUrl });
  });

  after(async () => {
    await close?.();
    await fake?.stop();
  });

  it("streams a recording: started, growing progress, completed in streamed mode", async () => {
    const sessionId = randomUUID();
    assert.deepEqual(await call("start_transcription", { params: params(sessionId, "good-key") }), { resolved: null });
    const events = await until("the completed event", async () => {
      const seen = await eventsOf(page, sessionId);
      return seen.some((event) => event.type === "completed") ? seen : null;
    });
    assert.equal(events[0].type, "started");
    // Every stream event passes as "progress"; the growing ones are the stream's own progress.
    const progress = events
      .filter((event) => event.type === "progress" && event.event.type === "progress")
      .map((event) => event.event);
    assert.ok(progress.length >= 3, JSON.stringify(events));
    for (let i = 1; i < progress.length; i++) {
      assert.ok(progress[i].percentage >= progress[i - 1].percentage);
      assert.ok(progress[i].partial_text.startsWith(progress[i - 1].partial_text));
    }
    const completed = events.find((event) => event.type === "completed");
    assert.equal(completed.mode, "streamed");
    assert.equal(completed.response.results.channels[0].alternatives[0].transcript, "Hello from the batch test.");
    const request = fake.requests.at(-1);
    assert.equal(request.headers.authorization, "Bearer good-key");
    assert.ok(request.bytes > 10_000, "the recording was uploaded");
    // The route ran inside the run's span: the app's log shows it on the route's lines.
    const logged = await until("the route's lines in the log", async () => {
      try {
        return execFileSync("grep", ["-rh", "vaviroru2_core::batch: session: batch actor spawned", app.home]).toString();
      } catch {
        return null;
      }
    });
    assert.ok(logged.length > 0);
  });

  it("refuses the on-device routes on Linux with their engines' texts", async () => {
    const cases = [
      [{ provider: "sorvel" }, "Missing Sorvel model."],
      // The engine's Linux bridge refuses the one channel of the recording.
      [{ provider: "sorvel", model: "sorvel-parakeet-batch" }, "Sorvel failed to transcribe all 1 audio channel(s)."],
      [{ provider: "applespeech" },
        "Add this language in System Settings > General > Language & Region to transcribe it with Apple Speech."],
    ];
    for (const [route, text] of cases) {
      const sessionId = randomUUID();
      const onDevice = { session_id: sessionId, file_path: speech, base_url: "", api_key: "", languages: ["en"], ...route };
      assert.deepEqual(await call("start_transcription", { params: onDevice }), { resolved: null });
      const events = await until(`the failed event of ${JSON.stringify(route)}`, async () => {
        const seen = await eventsOf(page, sessionId);
        return seen.some((event) => event.type === "failed") ? seen : null;
      });
      assert.equal(events[0].type, "started");
      const failed = events.at(-1);
      assert.equal(failed.type, "failed", JSON.stringify(events));
      assert.equal(failed.code, "direct_request_failed");
      assert.equal(failed.error, text);
    }
  });

  it("fails the start of a refused key with the authentication text", async () => {
    const sessionId = randomUUID();
    assert.deepEqual(await call("start_transcription", { params: params(sessionId, "bad-key") }), { resolved: null });
    const failed = await until("the failed event", async () =>
      (await eventsOf(page, sessionId)).find((event) => event.type === "failed"));
    assert.equal(failed.code, "progressive_start_failed");
    assert.equal(failed.error, "Authentication failed. Please check your API key in settings.");
  });

  it("stops a run mid-stream and closes the provider's connection", async () => {
    const sessionId = randomUUID();
    assert.deepEqual(await call("start_transcription", { params: params(sessionId, "slow-key") }), { resolved: null });
    await until("the first progress", async () =>
      (await eventsOf(page, sessionId)).some((event) => event.type === "progress"));
    assert.equal(fake.openConnections(), 1);
    assert.deepEqual(await call("stop_transcription", { sessionId }), { resolved: null });
    await until("the stopped event", async () =>
      (await eventsOf(page, sessionId)).some((event) => event.type === "stopped"));
    await until("the provider's connection to close", async () => fake.openConnections() === 0);
    const after = await eventsOf(page, sessionId);
    assert.equal(after.at(-1).type, "stopped");
  });
});
