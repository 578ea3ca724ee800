// Dictation through the real executable headless on a private PulseAudio server: espeak-ng speech
// played into the microphone is recorded to a float WAV file, with level updates on the call's
// channel; stop returns the file, discard deletes it; the text checks of insert_text; the overlay.

import assert from "node:assert/strict";
import { readFile, stat } from "node:fs/promises";
import { after, before, describe, it } from "node:test";
import { eventually, invokeInPage, startWithConnectedPage } from "./harness.mjs";
import { startPulse } from "./pulse.mjs";

describe("dictation", () => {
  let pulse;
  let session;
  const call = (command, args) => invokeInPage(session.page, `plugin:dictation|${command}`, args);

  before(async () => {
    pulse = await startPulse();
    await pulse.addMicrophone();
    session = await startWithConnectedPage(pulse.env);
  });

  after(async () => {
    await session?.close();
    await pulse?.stop();
  });

  it("records speech with level updates, then stop returns the file and discard removes it", async () => {
    await session.page.evaluate(async () => {
      const bridge = await import("/assets/bridge.js");
      window.dictationUpdates = [];
      const updates = new bridge.Channel((message) => window.dictationUpdates.push(message));
      window.dictationStart = bridge.invoke("plugin:dictation|start_system_recording", {
        owner: "system-dictation-e2e", microphoneDevice: null, preview: null, updates,
      });
      await window.dictationStart;
    });
    await pulse.speak("hello from the dictation test");
    const updates = await eventually(async () => {
      const got = await session.page.evaluate(() => window.dictationUpdates);
      return got.some((u) => u.type === "amplitude" && u.amplitude > 0.05) ? got : null;
    }, "a loud level update", 10_000);
    assert.ok(updates.every((u) => u.type === "amplitude" && u.amplitude >= 0 && u.amplitude <= 1));

    assert.deepEqual(await call("start_recording", { owner: "chat-dictation-e2e" }), {
      refused: "voice recording is already active", connectionError: false,
    });
    const { resolved: audio } = await call("stop_recording", { owner: "system-dictation-e2e" });
    assert.deepEqual(Object.keys(audio), ["filePath", "durationMs", "transcript"]);
    assert.equal(audio.transcript, null);
    assert.match(audio.filePath, /\/corvane-dictation-[A-Za-z0-9]{6}\.wav$/);
    assert.ok(audio.durationMs > 1000, `${audio.durationMs} ms`);
    const info = await stat(audio.filePath);
    assert.equal(info.mode & 0o777, 0o600);
    const wav = await readFile(audio.filePath);
    assert.equal(wav.toString("latin1", 0, 4), "RIFF");
    assert.equal(wav.readUInt16LE(20), 0xfffe);
    assert.equal(wav.readUInt32LE(64), wav.length - 68);
    assert.equal(Math.floor(((wav.length - 68) / 4) * 1000 / 16000), audio.durationMs);

    assert.deepEqual(await call("discard_recording", { filePath: audio.filePath }), { resolved: null });
    await assert.rejects(stat(audio.filePath));
    assert.deepEqual(await call("discard_recording", { filePath: audio.filePath }), {
      refused: "unknown voice recording", connectionError: false,
    });
  });

  it("checks the text before typing and shows the overlay", async () => {
    assert.deepEqual(await call("insert_text", { target: "[]", text: "" }), {
      refused: "Dictation text is empty or too long", connectionError: false,
    });
    assert.deepEqual(await call("cancel_recording", { owner: "nobody" }), { resolved: null });
    assert.deepEqual(await call("set_phase", { phase: "processing" }), { resolved: null });
    assert.deepEqual(await call("show"), { resolved: null });
    assert.deepEqual(await call("hide"), { resolved: null });
  });
});
