// The vault's speech check through the real executable and a Chromium page: a session folder with
// espeak-ng speech answers true, one with silence false, one without a recording "audio_not_found".

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { randomUUID } from "node:crypto";
import { mkdir, writeFile } from "node:fs/promises";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { invokeInPage, startWithConnectedPage } from "./harness.mjs";

// A 16 kHz mono 16-bit WAV of `seconds` of silence.
function silentWav(seconds) {
  const data = 16000 * 2 * seconds;
  const header = Buffer.alloc(44);
  header.write("RIFF", 0);
  header.writeUInt32LE(36 + data, 4);
  header.write("WAVEfmt ", 8);
  header.writeUInt32LE(16, 16);
  header.writeUInt16LE(1, 20);
  header.writeUInt16LE(1, 22);
  header.writeUInt32LE(16000, 24);
  header.writeUInt32LE(32000, 28);
  header.writeUInt16LE(2, 32);
  header.writeUInt16LE(16, 34);
  header.write("data", 36);
  header.writeUInt32LE(data, 40);
  return Buffer.concat([header, Buffer.alloc(data)]);
}

describe("speech check", () => {
  let session;
  let sessions;
  const check = (sessionId) => invokeInPage(session.page, "plugin:fs-sync|audio_has_speech", { sessionId });

  before(async () => {
    session = await startWithConnectedPage();
    sessions = join(session.app.home, "data", "brevanto", "sessions");
  });

  after(async () => {
    await session?.close();
  });

  it("answers true for speech, false for silence and audio_not_found without a recording", async () => {
    const [spoken, silent, empty] = [randomUUID(), randomUUID(), randomUUID()];
    for (const id of [spoken, silent, empty]) await mkdir(join(sessions, id), { recursive: true });
    execFileSync("espeak-ng", ["-w", join(sessions, spoken, "audio.wav"), "The meeting starts at nine o clock."]);
    await writeFile(join(sessions, silent, "audio.wav"), silentWav(3));
    await writeFile(join(sessions, empty, "notes.md"), "no recording here\n");

    assert.deepEqual(await check(spoken), { resolved: true });
    assert.deepEqual(await check(silent), { resolved: false });
    assert.deepEqual(await check(empty), { refused: "audio_not_found", connectionError: false });
  });
});
