// A live recording whose provider tells speakers apart, in Chromium against the real executable on a
// private PulseAudio server: the fake provider's words carry speaker indexes on the far side's channel,
// the session page shows them as turns while it records and after Stop, the stored transcript keeps the
// indexes, and naming a speaker in that transcript writes its hint and holds over a reload.

import assert from "node:assert/strict";
import { randomUUID } from "node:crypto";
import { after, before, describe, it } from "node:test";
import { results, startFakeProvider } from "./fake-provider.mjs";
import { eventually, invokeInPage, photograph, rows, saveSettingsAsUser, startWithConnectedPage, watchErrors } from "./harness.mjs";
import { startPulse } from "./pulse.mjs";

const AUDIO_LIMIT_MS = 20_000;
const REMOTE = 1;

describe("speakers of a live recording", () => {
  let pulse;
  let provider;
  let app;
  let page;
  let close;
  const pageErrors = [];
  const ada = randomUUID();
  const segments = () => page.locator(".transcript .transcript-block");
  const labels = () => segments().locator(".speaker-label").allTextContents();
  const labelsAre = (expected) => async () => JSON.stringify(await labels()) === JSON.stringify(expected);

  before(async () => {
    pulse = await startPulse();
    await pulse.addMicrophone();
    provider = await startFakeProvider();
    ({ app, page, close } = await startWithConnectedPage(pulse.env));
    watchErrors(page, pageErrors);
    const settings = { ai: { current_stt_provider: "deepgram", stt_base_urls: { deepgram: provider.baseUrl } }, general: { microphone_device: "Microphone", floating_bar_enabled: false } };
    await saveSettingsAsUser(page, app, settings);
    assert.ok("resolved" in (await invokeInPage(page, "plugin:store2|set_secret", { scope: "stt", key: "deepgram", value: "live-speakers-key" })));
    // A person written the way the front end writes one: no workspace given.
    const made = await invokeInPage(page, "plugin:db|execute", { sql: "INSERT INTO humans (id, name, email) VALUES (?, 'Ada Lovelace', 'ada@example.com')", params: [ada] });
    assert.ok("resolved" in made, JSON.stringify(made));
  });

  after(async () => {
    await close?.();
    await provider?.close();
    await pulse?.stop();
  });

  it("shows the provider's speakers as turns while recording and after Stop, and keeps their indexes in app.db", async () => {
    await page.goto(new URL("/app", app.origin).href);
    await page.getByRole("button", { name: "New session" }).first().click();
    await page.getByRole("textbox", { name: "Session title" }).fill("Standup");
    const sessionId = decodeURIComponent(new URL(page.url()).pathname.split("/").pop());
    await page.getByRole("button", { name: "Record", exact: true }).click();
    await page.getByRole("button", { name: "Stop" }).waitFor();
    const connection = await eventually(() => provider.connections.find((c) => c.binaryBytes > 0), "audio at the provider", AUDIO_LIMIT_MS);

    provider.sendText(connection, results(["Shall", "we", "start?"], REMOTE, 0.5, false, [0, 0, 0]));
    provider.sendText(connection, results(["Yes,", "I", "am", "ready."], REMOTE, 2.0, false, [1, 1, 1, 1]));
    provider.sendText(connection, results(["Good,", "then", "go", "ahead."], REMOTE, 4.0, false, [0, 0, 0, 0]));
    await eventually(labelsAre(["Speaker 1", "Speaker 2", "Speaker 1"]), "three turns while recording");
    assert.equal(await segments().nth(1).locator(".words").textContent(), "Yes, I am ready.");
    await photograph(page, "live-speakers/recording");

    await page.getByRole("button", { name: "Stop" }).click();
    await page.getByRole("button", { name: "Record", exact: true }).waitFor({ timeout: AUDIO_LIMIT_MS });
    const stored = await eventually(() => {
      const [row] = rows(app, `SELECT words_json FROM transcripts WHERE session_id = '${sessionId}' AND deleted_at IS NULL`);
      const words = row?.words_json ? JSON.parse(row.words_json) : [];
      return words.length === 11 && words;
    }, "the eleven words stored");
    assert.deepEqual(stored.map((word) => [word.channel, word.speaker_index]), [
      ...Array(3).fill([REMOTE, 0]),
      ...Array(4).fill([REMOTE, 1]),
      ...Array(4).fill([REMOTE, 0]),
    ]);
    await page.reload();
    await eventually(labelsAre(["Speaker 1", "Speaker 2", "Speaker 1"]), "the same turns after Stop and a reload");
    assert.deepEqual(pageErrors, []);
  });

  it("names the second speaker: one hint on its first word, the name in its turn, kept over a reload", async () => {
    await segments().nth(1).getByRole("button", { name: "Speaker 2" }).click();
    const menu = page.getByRole("dialog", { name: "Who is Speaker 2?" });
    await menu.getByRole("searchbox", { name: "Someone else" }).fill("ada");
    await menu.getByRole("button", { name: /Ada Lovelace/ }).click();
    await eventually(labelsAre(["Speaker 1", "Ada Lovelace", "Speaker 1"]), "Ada's name in her turn");

    const [{ id: transcriptId, words_json: wordsJson, speaker_hints_json: hints }] = rows(app, "SELECT id, words_json, speaker_hints_json FROM transcripts WHERE deleted_at IS NULL");
    const firstOfSecond = JSON.parse(wordsJson).find((word) => word.speaker_index === 1);
    assert.deepEqual(JSON.parse(hints), [
      { id: `${firstOfSecond.id}:user_speaker_assignment`, type: "user_speaker_assignment", value: { channel: REMOTE, speaker_index: 1, human_id: ada }, word_id: firstOfSecond.id },
    ]);
    assert.ok(transcriptId);
    await page.reload();
    await eventually(labelsAre(["Speaker 1", "Ada Lovelace", "Speaker 1"]), "the name after a reload");
    await photograph(page, "live-speakers/named");
    assert.deepEqual(pageErrors, []);
  });
});
