// A capture session through the real executable on a private PulseAudio server: the microphone is a
// source remapped from the default output's monitor, so what plays there is recorded.

import assert from "node:assert/strict";
import { randomUUID } from "node:crypto";
import { readdir, stat } from "node:fs/promises";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { eventually, invokeInPage, openBrowser, openConnectedPage, setProviderAddress, startBrevanto } from "./harness.mjs";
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

const CAPTURE_EVENTS = ["capture-lifecycle-event", "capture-status-event", "capture-data-event"];

// Records, in the page, every capture event the page's bridge delivers (as the front end listens to
// them), tagged with the event's short name; `captured` reads them back.
async function recordCaptureEvents(page) {
  await page.evaluate(async (names) => {
    const bridge = await import("/assets/bridge.js");
    window.capturedEvents = [];
    for (const name of names) {
      bridge.listen(`plugin:transcription:${name}`, (event) => window.capturedEvents.push({ name, ...event.payload }));
    }
  }, CAPTURE_EVENTS);
}

async function captured(page, sessionId) {
  const events = await page.evaluate(() => window.capturedEvents);
  return events.filter((event) => event.session_id === sessionId);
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

  it("lists the microphones of the sound server, not its monitors", async () => {
    const { resolved } = await call("list_microphone_devices");
    assert.ok(resolved.includes("Microphone"), JSON.stringify(resolved));
    assert.ok(!resolved.some((name) => name.toLowerCase().includes("monitor")), JSON.stringify(resolved));
    assert.deepEqual(await call("get_mic_muted"), { resolved: false });
    assert.deepEqual(await call("get_current_microphone_device"), { refused: "actor not found active source", connectionError: false });
  });

  it("records a session into its folder and refuses bad parameters with the reader's text", async () => {
    const { refused } = await call("start_capture", { params: { retain_audio: null } });
    assert.equal(refused, "invalid args `params` for command `start_capture`: missing field `session_id`");

    const sessionId = randomUUID();
    const params = captureParams(sessionId, "https://api.deepgram.com/v1", "batch"); // Deepgram's own address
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
      await recordCaptureEvents(page);
      const sessionId = randomUUID();
      // The provider's address is the user's, confirmed on the terminal as Settings sets it.
      await setProviderAddress(page, app, "stt_base_urls", "deepgram", `http://127.0.0.1:${provider.port}`);
      const params = captureParams(sessionId, `http://127.0.0.1:${provider.port}`, "live");
      assert.deepEqual(await call("start_capture", { params }), { resolved: null });
      const connection = await until("audio at the provider", () => provider.connections.find((c) => c.binaryBytes > 0));
      assert.equal(connection.request.headers.authorization, "Token test-key");
      assert.match(connection.request.url, /^\/listen\?provider=deepgram&model=nova-3&channels=2&/);

      const second = await call("start_capture", { params: captureParams(randomUUID(), `http://127.0.0.1:${provider.port}`, "live") });
      assert.equal(second.refused, "session already running");

      provider.sendText(connection, results(["hello", "everybody"], 0, 0.5));
      const snapshot = await until("the provider's words in the live transcript", async () => {
        const { resolved } = await call("get_capture_snapshot");
        return resolved?.liveSegments?.some((segment) => segment.text.includes("hello")) ? resolved : null;
      });
      assert.equal(snapshot.liveSegmentsSessionId, sessionId);
      assert.equal(snapshot.liveTranscriptionActive, true);

      // The page heard the session start, connect and transcribe, in that order.
      const running = await until("the words as capture data events", async () => {
        const events = await captured(page, sessionId);
        return events.some((event) => event.type === "transcript_segment_delta") ? events : null;
      });
      // The audio and connection reports come from the session's children, which start before the root
      // reports the session started; the lifecycle begins with "started", and the words follow it.
      const types = JSON.stringify(running.map((event) => `${event.name}:${event.type}`));
      const position = (type) => running.findIndex((event) => event.type === type);
      const started = running.find((event) => event.name === "capture-lifecycle-event");
      assert.deepEqual(started, {
        name: "capture-lifecycle-event", type: "started", session_id: sessionId, requested_live_transcription: true,
        live_transcription_active: true, degraded: null,
      });
      assert.equal(running[position("connected")].adapter, "deepgram", types);
      assert.ok(position("connecting") >= 0 && position("connected") > position("connecting"), types);
      assert.ok(position("transcript_delta") > position("connected"), types);
      assert.ok(position("transcript_delta") > position("started"), types);
      const words = running.find((event) => event.type === "transcript_segment_delta").delta.upserts;
      assert.ok(words.some((segment) => segment.text.includes("hello")), JSON.stringify(words));

      // The running session's microphone: the default input (no name), muted and unmuted through its source.
      assert.deepEqual(await call("get_current_microphone_device"), { resolved: null });
      assert.deepEqual(await call("set_mic_muted", { muted: true }), { resolved: null });
      assert.deepEqual(await call("get_mic_muted"), { resolved: true });
      assert.deepEqual(await call("set_mic_muted", { muted: false }), { resolved: null });
      assert.deepEqual(await call("get_mic_muted"), { resolved: false });

      const stopped = call("stop_capture");
      await until("the end-of-audio request", () => connection.texts.some((text) => text.includes("Finalize")));
      provider.sendText(connection, results(["goodbye"], 0, 2, true));
      assert.deepEqual(await stopped, { resolved: null });
      await until("the capture to end", async () => (await call("get_capture_snapshot")).resolved?.state === "inactive");

      const lifecycle = await until("the stopped event", async () => {
        const events = (await captured(page, sessionId)).filter((event) => event.name === "capture-lifecycle-event");
        return events.some((event) => event.type === "stopped") ? events : null;
      });
      assert.deepEqual(lifecycle.map((event) => event.type), ["started", "finalizing", "stopped"]);
      const end = lifecycle[2];
      assert.equal(end.error, null);
      assert.ok(end.audio_path?.includes(sessionId), JSON.stringify(end));
      assert.ok((await stat(end.audio_path)).size > 1000, `${end.audio_path} is nearly empty`);
    } finally {
      await provider.close();
    }
  });
});
