// Echo cancellation of a joined capture through the real executable on a private PulseAudio server. The
// stock build carries no echo-cancellation stage models: the capture logs "aec_init_failed" once and
// records without the canceller. brevanto-synthetic-models carries generated stage graphs: the canceller
// starts, and nothing is logged. BREVANTO_EXPECTED_AEC_INIT_FAILURES says which of the two runs.

import assert from "node:assert/strict";
import { randomUUID } from "node:crypto";
import { after, before, describe, it } from "node:test";
import { eventually, invokeInPage, startWithConnectedPage } from "./harness.mjs";
import { startPulse } from "./pulse.mjs";

const expected = Number(process.env.BREVANTO_EXPECTED_AEC_INIT_FAILURES ?? "1");
const until = (what, probe) => eventually(probe, what, 20_000);

describe("echo cancellation", () => {
  let pulse;
  let session;
  const call = (command, args) => invokeInPage(session.page, `plugin:transcription|${command}`, args);

  before(async () => {
    pulse = await startPulse();
    await pulse.addMicrophone();
    session = await startWithConnectedPage(pulse.env);
  });

  after(async () => {
    await session?.close();
    await pulse?.stop();
  });

  it(`logs aec_init_failed ${expected} time(s) for one capture`, async () => {
    const params = {
      session_id: randomUUID(), retain_audio: true, languages: ["en"], onboarding: false, model: "nova-3",
      base_url: "https://api.deepgram.com/v1", api_key: "test-key", keywords: [], mic_device: null,
      transcription_mode: "batch", participant_human_ids: [], self_human_id: null,
    };
    assert.deepEqual(await call("start_capture", { params }), { resolved: null });
    await until("an active capture", async () => (await call("get_capture_snapshot")).resolved?.state === "active");
    await new Promise((done) => setTimeout(done, 2000));
    assert.deepEqual(await call("stop_capture"), { resolved: null });
    await until("the capture to end", async () => (await call("get_capture_snapshot")).resolved?.state === "inactive");
    const log = session.app.stderr.join("");
    const failures = log.split("\n").filter((line) => line.includes("aec_init_failed"));
    assert.equal(failures.length, expected, failures.join("\n"));
    if (expected) assert.match(failures[0], /echo cancellation stage 1 model is not embedded in this build/);
    assert.ok(!log.includes("aec_failed"), "no hop failed");
  });
});
