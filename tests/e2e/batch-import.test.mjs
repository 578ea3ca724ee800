// "Import recording…" on the session list: an espeak-ng WAV chosen through the file dialog's test seam
// becomes a new session dated from the file, its conversion's progress shown; then its batch
// transcription against the fake of OpenAI's streamed file transcription shows its progress and stores
// one transcript. On a session without a recording the same import fills that session, and, with
// speakers remembered, voiceprint candidates are extracted from the new transcript (the program with
// generated models, whose embedding gives a voiceprint for any speech; the session is seeded in a
// workspace, which the candidates' rows need). "Transcribe again" adds a transcript; Stop and a refused
// key keep the earlier ones.

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { randomUUID } from "node:crypto";
import { readFile, stat } from "node:fs/promises";
import { after, before, describe, it } from "node:test";
import { queueDialogAnswers } from "./dialog-answers.mjs";
import { startFakeTranscription } from "./fake-transcription.mjs";
import { eventually, invokeInPage, photograph, rows, startWithConnectedPage, watchErrors } from "./harness.mjs";
import { chooseSttProvider, saveSttKey } from "./stt-settings.mjs";
import { spokenRecording } from "./transcription-events.mjs";

const LIMIT_MS = 30_000;

describe("import of a recording and its batch transcription", () => {
  let fake;
  let app;
  let page;
  let close;
  let speech;
  let sessionId;
  const pageErrors = [];
  const transcripts = () => rows(app, `SELECT id, source, provider, words_json FROM transcripts WHERE session_id = '${sessionId}' AND deleted_at IS NULL ORDER BY started_at_ms`);

  before(async () => {
    // A long recording, so that the conversion reports its progress on the way.
    speech = await spokenRecording("Hello from the batch test. ".repeat(60));
    // Written long ago: the session takes the file's creation time before its last write.
    execFileSync("touch", ["-d", "2024-03-05 14:07:09 UTC", speech]);
    fake = await startFakeTranscription({ delayMs: 250 });
    ({ app, page, close } = await startWithConnectedPage());
    watchErrors(page, pageErrors);
    await chooseSttProvider(page, app, { provider: "openai", name: "OpenAI", baseUrl: fake.baseUrl, key: "good-key" });
  });

  after(async () => {
    await close?.();
    await fake?.stop();
  });

  it("imports the chosen file as a new session dated from it, with the conversion's progress", async () => {
    await page.goto(new URL("/app", app.origin).href);
    await queueDialogAnswers(app, [speech]);
    await page.evaluate(() => {
      window.importFractions = [];
      new MutationObserver(() => {
        const bar = document.querySelector('[aria-label="Import progress"]');
        const now = bar?.getAttribute("aria-valuenow");
        if (now !== null && now !== undefined && window.importFractions.at(-1) !== now) window.importFractions.push(now);
      }).observe(document.body, { subtree: true, childList: true, attributes: true });
    });
    await page.getByRole("button", { name: "Import recording…" }).click();
    await page.getByRole("progressbar", { name: "Import progress" }).waitFor();
    await photograph(page, "batch-import/import-progress");
    await page.waitForURL(/\/app\/session\//, { timeout: LIMIT_MS });
    sessionId = decodeURIComponent(new URL(page.url()).pathname.split("/").pop());
    const fractions = await page.evaluate(() => window.importFractions);
    assert.ok(fractions.length > 0 && fractions.includes("100"), `import progress seen: ${fractions}`);

    const [session] = rows(app, `SELECT title, started_at, ended_at FROM sessions WHERE id = '${sessionId}'`);
    assert.equal(session.title, "speech");
    // It lasts as long as the WAV's audio, and starts when the file was created (its birth time), or,
    // on a file system that keeps none or where the birth time is later than the last write (a copied
    // file's), its duration before the file's last write.
    const wav = await readFile(speech);
    const wavMs = (wav.readUInt32LE(40) / wav.readUInt32LE(28)) * 1000;
    const duration = Date.parse(session.ended_at) - Date.parse(session.started_at);
    assert.ok(Math.abs(duration - wavMs) < 50, `${duration} ms for ${wavMs} ms of audio`);
    const { birthtimeMs, mtimeMs } = await stat(speech);
    const expectedStart = birthtimeMs > 0 && birthtimeMs <= mtimeMs ? birthtimeMs : mtimeMs - duration;
    assert.ok(Math.abs(Date.parse(session.started_at) - expectedStart) < 2, `${session.started_at} for ${new Date(expectedStart).toISOString()}`);
  });

  it("transcribes the new recording with progress and stores one transcript", async () => {
    await page.getByRole("progressbar", { name: "Transcription progress" }).waitFor({ timeout: LIMIT_MS });
    await page.getByText(/Transcribing the recording with OpenAI… \d+%/).waitFor({ timeout: LIMIT_MS });
    await photograph(page, "batch-import/transcribing");
    await page.getByText(/The recording is transcribed: \d+ words\./).waitFor({ timeout: LIMIT_MS });
    const [transcript] = transcripts();
    assert.equal(transcript.source, "batch");
    assert.equal(transcript.provider, "openai");
    assert.equal(JSON.parse(transcript.words_json).map((w) => w.text).join(" "), "Hello from the batch test.");
    assert.equal(fake.requests.at(-1).headers.authorization, "Bearer good-key");
    await page.locator(".transcript").getByText("Hello from the batch test.").waitFor();
  });

  it("imports into a session without a recording, and extracts voiceprint candidates from its transcript", async () => {
    sessionId = randomUUID();
    const seeded = await invokeInPage(page, "plugin:db|execute", {
      sql: "INSERT INTO sessions (id, workspace_id, kind, title, started_at) VALUES (?, 'local', 'meeting', 'Seeded meeting', '2025-01-02T09:00:00.000Z')",
      params: [sessionId],
    });
    assert.ok(!("refused" in seeded), JSON.stringify(seeded));
    await page.goto(new URL(`/app/session/${sessionId}`, app.origin).href);
    await queueDialogAnswers(app, [speech]);
    await page.getByRole("button", { name: "Import audio…" }).click();
    await page.getByText(/The recording is transcribed: \d+ words\./).waitFor({ timeout: LIMIT_MS });
    // The session keeps its own date and title.
    assert.deepEqual(rows(app, `SELECT title, started_at FROM sessions WHERE id = '${sessionId}'`), [{ title: "Seeded meeting", started_at: "2025-01-02T09:00:00.000Z" }]);
    const [transcript] = transcripts();
    const candidates = await eventually(
      () => rows(app, `SELECT count(*) AS n FROM voiceprint_candidates WHERE source_transcript_id = '${transcript.id}' AND deleted_at IS NULL`)[0].n,
      "voiceprint candidates of the new transcript",
    );
    assert.ok(candidates > 0);
    // The row that marks the recording for the extraction is no attachment of the session.
    assert.equal(rows(app, `SELECT count(*) AS n FROM session_attachments WHERE session_id = '${sessionId}' AND source_type = 'session_audio'`)[0].n, 1);
    await page.getByText("Drop files here, or add them with the button, to keep them with this session.").waitFor();
    assert.equal(await page.getByRole("list", { name: "Attached files" }).count(), 0);
  });

  async function useKey(value) {
    await page.goto(new URL("/app/settings?tab=transcription", app.origin).href);
    await saveSttKey(page, "OpenAI", value);
    await page.goto(new URL(`/app/session/${sessionId}`, app.origin).href);
  }

  it("transcribes again into a second transcript; Stop and a refused key keep both", async () => {
    await page.getByRole("button", { name: "Transcribe again" }).click();
    await page.getByText(/The recording is transcribed: \d+ words\./).waitFor({ timeout: LIMIT_MS });
    await eventually(() => transcripts().length === 2, "a second transcript");

    // The provider sends one delta and then nothing: Stop ends the run and its connection.
    await useKey("slow-key");
    await page.getByRole("button", { name: "Transcribe again" }).click();
    await page.getByText(/Transcribing the recording with OpenAI… \d+%/).waitFor({ timeout: LIMIT_MS });
    await page.locator(".later-transcription").getByRole("button", { name: "Stop" }).click();
    await page.getByText("The transcription was stopped.").waitFor();
    await eventually(() => fake.openConnections() === 0, "the provider's connection closed");
    assert.equal(transcripts().length, 2);

    await useKey("bad-key");
    await page.getByRole("button", { name: "Transcribe again" }).click();
    await page.getByRole("alert").getByText("The recording was not transcribed: Authentication failed. Please check your API key in settings. Earlier transcripts are kept.").waitFor({ timeout: LIMIT_MS });
    assert.equal(transcripts().length, 2);
    assert.deepEqual(pageErrors, []);
  });
});
