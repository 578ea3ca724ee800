// Google Cloud through the direct batch route of the real executable: start_transcription with
// provider google_cloud on a stereo recording (a different espeak-ng phrase per channel) against a
// fake that refuses a request declaring more channels than its WAV holds. Each channel goes out as
// its own one-channel chunk, and the run completes in direct mode with one entry per channel.

import assert from "node:assert/strict";
import { randomUUID } from "node:crypto";
import { readFile, writeFile } from "node:fs/promises";
import { dirname, join } from "node:path";
import { after, before, describe, it } from "node:test";
import { invokeInPage } from "./harness.mjs";
import { startFakeGoogleCloud } from "./fake-google-cloud.mjs";
import { eventsUntilTheRunEnds, prepareFileRun, spokenRecording, startWithTranscriptionEvents } from "./transcription-events.mjs";

// The 16-bit samples of a mono PCM WAV (espeak-ng's output) and its rate.
function pcm16(wav) {
  let at = 12;
  let rate = 0;
  while (at + 8 <= wav.length) {
    const id = wav.toString("ascii", at, at + 4);
    const size = wav.readUInt32LE(at + 4);
    if (id === "fmt ") rate = wav.readUInt32LE(at + 12);
    if (id === "data") return { rate, samples: wav.subarray(at + 8, at + 8 + size) };
    at += 8 + size + (size % 2);
  }
  throw new Error("no data chunk");
}

// Two mono recordings of one rate as one stereo WAV, the shorter padded with silence.
function stereo(left, right) {
  const frames = Math.max(left.samples.length, right.samples.length) / 2;
  const data = Buffer.alloc(frames * 4);
  for (let i = 0; i < frames; i++) {
    data.writeInt16LE(2 * i + 2 <= left.samples.length ? left.samples.readInt16LE(2 * i) : 0, 4 * i);
    data.writeInt16LE(2 * i + 2 <= right.samples.length ? right.samples.readInt16LE(2 * i) : 0, 4 * i + 2);
  }
  const header = Buffer.alloc(44);
  header.write("RIFF", 0, "ascii");
  header.writeUInt32LE(36 + data.length, 4);
  header.write("WAVEfmt ", 8, "ascii");
  header.writeUInt32LE(16, 16);
  header.writeUInt16LE(1, 20);
  header.writeUInt16LE(2, 22);
  header.writeUInt32LE(left.rate, 24);
  header.writeUInt32LE(left.rate * 4, 28);
  header.writeUInt16LE(4, 32);
  header.writeUInt16LE(16, 34);
  header.write("data", 36, "ascii");
  header.writeUInt32LE(data.length, 40);
  return Buffer.concat([header, data]);
}

describe("direct batch transcription with Google Cloud", () => {
  let fake;
  let close;
  let page;
  let recording;
  const call = (command, args) => invokeInPage(page, `plugin:transcription|${command}`, args);

  before(async () => {
    const leftPath = await spokenRecording("The microphone says hello.", "left.wav");
    const rightPath = await spokenRecording("The speaker answers goodbye.", "right.wav");
    recording = join(dirname(leftPath), "stereo.wav");
    await writeFile(recording, stereo(pcm16(await readFile(leftPath)), pcm16(await readFile(rightPath))));
    fake = await startFakeGoogleCloud([["microphone", "hello"], ["speaker", "goodbye"]]);
    let app;
    ({ app, page, close } = await startWithTranscriptionEvents());
    await prepareFileRun(app, page, { file: recording, provider: "google_cloud", baseUrl: fake.baseUrl });
  });

  after(async () => {
    await close?.();
    await fake?.stop();
  });

  it("sends each channel as one-channel chunks and completes with two channel entries", async () => {
    const sessionId = randomUUID();
    const params = { session_id: sessionId, provider: "google_cloud", file_path: recording, base_url: fake.baseUrl,
                     api_key: "cloud-key", languages: ["en"] };
    assert.deepEqual(await call("start_transcription", { params }), { resolved: null });
    const events = await eventsUntilTheRunEnds(page, sessionId, 60_000);
    const completed = events.find((event) => event.type === "completed");
    assert.ok(completed, JSON.stringify(events));
    assert.equal(completed.mode, "direct");
    const channels = completed.response.results.channels;
    assert.equal(channels.length, 2);
    assert.deepEqual(channels[0].alternatives[0].words.map((word) => [word.word, word.channel]), [["microphone", 0], ["hello", 0]]);
    assert.deepEqual(channels[1].alternatives[0].words.map((word) => [word.word, word.channel]), [["speaker", 1], ["goodbye", 1]]);
    assert.equal(fake.requests.length, 2);
    for (const request of fake.requests) {
      assert.equal(request.declared, 1);
      assert.equal(request.wavChannels, 1);
      assert.equal(request.headers.authorization, "Bearer cloud-key");
    }
  });
});
