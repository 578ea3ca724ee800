// A capture session through the real executable on a private PulseAudio server: the microphone is a
// source remapped from the default output's monitor, so what plays there is recorded.

import assert from "node:assert/strict";
import { randomUUID } from "node:crypto";
import { readdir, stat } from "node:fs/promises";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { eventually, invokeInPage, openBrowser, startBrevanto, openConnectedPage } from "./harness.mjs";
import { results, startFakeProvider } from "./fake-provider.mjs";
import { startPulse } from "./pulse.mjs";

const POLL_LIMIT_MS = 20_000;
const until = (what, probe) => eventually(probe, what, POLL_LIMIT_MS);

async function findFile(dir, name) {
  for (const entry of await readdir(dir, { withFileTypes: true }).catch(() => [])) {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) {
      const found = await findFile(path, name);
      if (found) return found;
    } else if (entry.name === name) {
      return path;
    }
  }
  return null;
}

// Capture parameters of a session for the provider at `baseUrl` (the shape the front end sends).
function captureParams(sessionId, baseUrl, mode) {
  return {
    session_id: sessionId,
    retain_audio: true,
    languages: ["en"],
    onboarding: false,
    model: "nova-3",
    base_url: baseUrl,
    api_key: "test-key",
    keywords: [],
    mic_device: null,
    transcription_mode: mode,
    participant_human_ids: [],
    self_human_id: null,
  };
}

describe("capture", () => {
  let pulse;
  let app;
  let browser;
  let page;
  const call = (command, args) => invokeInPage(page, `plugin:transcription|${command}`, args);

  before(async () => {
    pulse = await startPulse();
    await pulse.addMicrophone();
    app = await startBrevanto(pulse.env);
    browser = await openBrowser();
    page = await openConnectedPage(browser, app);
  });

  after(async () => {
    await browser?.close();
    await app?.stop();
    await pulse?.stop();
  });

  it("records a session into its folder and refuses bad parameters with the reader's text", async () => {
    const { refused } = await call("start_capture", { params: { retain_audio: null } });
    assert.equal(refused, "invalid args `params` for command `start_capture`: missing field `session_id`");

    const sessionId = randomUUID();
    const params = captureParams(sessionId, "https://api.deepgram.com", "batch");
    const started = await call("start_capture", { params });
    assert.deepEqual(started, { resolved: null }, JSON.stringify(started));
    await until("an active capture", async () => (await call("get_capture_snapshot")).resolved?.state === "active");
    await new Promise((done) => setTimeout(done, 3000));

    assert.deepEqual(await call("stop_capture"), { resolved: null });
    await until("the capture to end", async () => (await call("get_capture_snapshot")).resolved?.state === "inactive");
    const recording = await until("audio.mp3", () => findFile(join(app.home, "data"), "audio.mp3"));
    assert.ok(recording.includes(sessionId), recording);
    assert.ok((await stat(recording)).size > 1000, `${recording} is nearly empty`);
  });

  it("streams a live session to its provider and keeps the provider's words", async () => {
    const provider = await startFakeProvider();
    try {
      const sessionId = randomUUID();
      const params = captureParams(sessionId, `http://127.0.0.1:${provider.port}`, "live");
      assert.deepEqual(await call("start_capture", { params }), { resolved: null });
      const connection = await until("audio at the provider", () => provider.connections.find((c) => c.binaryBytes > 0));
      assert.equal(connection.request.headers.authorization, "Token test-key");
      assert.match(connection.request.url, /^\/listen\?provider=deepgram&model=nova-3&channels=2&/);

      provider.sendText(connection, results(["hello", "everybody"], 0, 0.5));
      const snapshot = await until("the provider's words in the live transcript", async () => {
        const { resolved } = await call("get_capture_snapshot");
        return resolved?.liveSegments?.some((segment) => segment.text.includes("hello")) ? resolved : null;
      });
      assert.equal(snapshot.liveSegmentsSessionId, sessionId);
      assert.equal(snapshot.liveTranscriptionActive, true);

      const stopped = call("stop_capture");
      await until("the end-of-audio request", () => connection.texts.some((text) => text.includes("Finalize")));
      provider.sendText(connection, results(["goodbye"], 0, 2, true));
      assert.deepEqual(await stopped, { resolved: null });
      await until("the capture to end", async () => (await call("get_capture_snapshot")).resolved?.state === "inactive");
    } finally {
      await provider.close();
    }
  });
});
