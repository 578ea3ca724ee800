// A capture session through the real executable on a private PulseAudio server: the microphone is a
// source remapped from the default output's monitor, so what plays there is recorded.

import assert from "node:assert/strict";
import { randomUUID } from "node:crypto";
import { readdir, stat } from "node:fs/promises";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { invokeInPage, openBrowser, startBrevanto, openConnectedPage } from "./harness.mjs";
import { startPulse } from "./pulse.mjs";

const POLL_LIMIT_MS = 20_000;

async function until(what, probe) {
  const deadline = Date.now() + POLL_LIMIT_MS;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((done) => setTimeout(done, 100));
  }
}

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

describe("capture", () => {
  let pulse;
  let app;
  let browser;
  let page;
  const call = (command, args) => invokeInPage(page, `plugin:transcription|${command}`, args);

  before(async () => {
    pulse = await startPulse();
    await pulse.loadModule("module-remap-source", "master=speakers.monitor", "source_name=mic",
      "source_properties=device.description=Microphone");
    await pulse.pactl("set-default-source", "mic");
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
    const params = {
      session_id: sessionId,
      retain_audio: true,
      languages: ["en"],
      onboarding: false,
      model: "nova-3",
      base_url: "https://api.deepgram.com",
      api_key: "test-key",
      keywords: [],
      mic_device: null,
      transcription_mode: "batch",
      participant_human_ids: [],
      self_human_id: null,
    };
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
});
