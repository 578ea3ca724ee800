// A later transcription's words are timed from the recording's start: "Transcribe again" twelve minutes
// after a recording (its live transcript began then), or after an earlier file transcription, stores a
// transcript that begins where the earlier one does, and the page shows its turns, in place of the
// earlier transcript's, within the recording's few seconds instead of at 12:00. Real executable in
// Chromium, Deepgram's pre-recorded answer from the fake provider.

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdir } from "node:fs/promises";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { startFakeProvider } from "./fake-provider.mjs";
import { eventually, invokeInPage, photograph, rows, startWithConnectedPage, watchErrors } from "./harness.mjs";
import { chooseSttProvider } from "./stt-settings.mjs";

const LIMIT_MS = 30_000;
const TWELVE_MINUTES = 12 * 60_000;

describe("the times of a later transcript", () => {
  let provider;
  let app;
  let page;
  let close;
  const pageErrors = [];

  before(async () => {
    provider = await startFakeProvider();
    ({ app, page, close } = await startWithConnectedPage());
    watchErrors(page, pageErrors);
    await chooseSttProvider(page, app, { provider: "deepgram", name: "Deepgram", baseUrl: provider.baseUrl, key: "e2e-times-key" });
  });

  after(async () => {
    await close?.();
    await provider?.close();
  });

  /** A session recorded twelve minutes ago whose earlier transcript (of `source`) began then. */
  async function recordedSession(id, source) {
    const startedAt = Date.now() - TWELVE_MINUTES;
    const words = [{ id: `${id}-w1`, text: "Recorded", start_ms: 200, end_ms: 600, channel: 0, state: "final", speaker_index: 0 }];
    for (const [sql, params] of [
      ["INSERT INTO sessions (id, kind, title, started_at) VALUES (?, 'meeting', ?, ?)", [id, `Recorded (${source})`, new Date(startedAt).toISOString()]],
      ["INSERT INTO transcripts (id, session_id, source, provider, started_at_ms, ended_at_ms, words_json) VALUES (?, ?, ?, 'deepgram', ?, ?, ?)", [`${id}-t1`, id, source, startedAt, startedAt + 15_000, JSON.stringify(words)]],
    ]) {
      const answer = await invokeInPage(page, "plugin:db|execute", { sql, params });
      assert.ok(!("refused" in answer), JSON.stringify(answer));
    }
    const folder = join(app.home, "data", "brevanto", "sessions", id);
    await mkdir(folder, { recursive: true });
    execFileSync("espeak-ng", ["-w", join(folder, "audio.wav"), "Recorded a few seconds, transcribed later."]);
    return startedAt;
  }

  for (const [id, source] of [
    ["9b8c7d6e-5f4a-4b3c-8d2e-1f0a9b8c7d6e", "live"],
    ["1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d", "batch"],
  ]) {
    it(`counts from the recording's start after an earlier ${source} transcript`, async () => {
      const startedAt = await recordedSession(id, source);
      await page.goto(new URL(`/app/session/${id}`, app.origin).href);
      await page.locator(".later-transcription").getByRole("button", { name: "Transcribe again" }).click();
      await page.getByText(/The recording is transcribed: \d+ words?\./).waitFor({ timeout: LIMIT_MS });
      const [later] = await eventually(
        () => rows(app, `SELECT started_at_ms, ended_at_ms FROM transcripts WHERE session_id = '${id}' AND id != '${id}-t1' AND deleted_at IS NULL`),
        "the later transcript",
      ).then((found) => (found.length === 1 ? found : Promise.reject(new Error(JSON.stringify(found)))));
      assert.equal(later.started_at_ms, startedAt);
      assert.ok(later.ended_at_ms > startedAt && later.ended_at_ms < startedAt + 15_000, JSON.stringify(later));
      await page.locator(".transcript").getByText("Transcribed later.").waitFor();
      await eventually(async () => (await page.locator(".transcript").getByText("Recorded").count()) === 0, "the earlier transcript replaced");
      const times = await page.locator(".transcript time").allTextContents();
      assert.ok(times.length >= 1, times.join(", "));
      for (const time of times) assert.match(time, /^0:0\d$/, `turn times: ${times.join(", ")}`);
      await photograph(page, `transcript-times/${source}`);
    });
  }

  it("left the page without errors", () => {
    assert.deepEqual(pageErrors, []);
  });
});
