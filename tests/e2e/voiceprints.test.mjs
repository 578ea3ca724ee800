// The voiceprint commands over the bridge, against the executable with the generated models (its
// embedding model gives a voiceprint of any speech) and, for the missing model, the stock one. Rows are
// written through `plugin:db|execute`; the candidates and their secrets come from the back end's own
// extraction over an espeak-ng recording in the session's folder.

import assert from "node:assert/strict";
import { randomUUID } from "node:crypto";
import { after, before, describe, it } from "node:test";
import { invokeInPage, openBrowser, openConnectedPage, rows, startBrevanto } from "./harness.mjs";
import { WORKSPACE, attachRecording, expireCandidates, words } from "./voiceprint-fixture.mjs";

const stockProgram = process.env.BREVANTO_STOCK_EXECUTABLE;

// A session with a transcript and its recording attached; the recording's path.
async function seedSession(app, page, sessionId, transcriptId) {
  const execute = async (sql, params) => {
    const answer = await invokeInPage(page, "plugin:db|execute", { sql, params });
    assert.ok(!("refused" in answer), JSON.stringify(answer));
  };
  await execute("INSERT INTO sessions (id, workspace_id, kind, title, started_at) VALUES (?, ?, 'meeting', 'Release planning', strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))", [sessionId, WORKSPACE]);
  await execute(
    "INSERT INTO transcripts (id, workspace_id, session_id, source, provider, started_at_ms, ended_at_ms, words_json) VALUES (?, ?, ?, 'batch', 'deepgram', ?, ?, ?)",
    [transcriptId, WORKSPACE, sessionId, Date.now() - 60_000, Date.now() - 50_000, JSON.stringify(words)],
  );
  return attachRecording(app, execute, sessionId);
}

describe("voiceprint commands", () => {
  let app;
  let browser;
  let page;
  const sessionId = randomUUID();
  const transcriptId = randomUUID();
  const human = randomUUID();
  const live = (table, extra = "") =>
    rows(app, `SELECT count(*) AS n FROM ${table} WHERE source_transcript_id = '${transcriptId}' AND deleted_at IS NULL ${extra}`)[0].n;

  before(async () => {
    app = await startBrevanto();
    browser = await openBrowser();
    page = await openConnectedPage(browser, app);
  });

  after(async () => {
    await browser?.close();
    await app?.stop();
  });

  it("extracts candidates with their secrets, promotes one speaker's, and purges the expired rest", async () => {
    const audio = await seedSession(app, page, sessionId, transcriptId);
    const extracted = await invokeInPage(page, "plugin:transcription|extract_voiceprint_candidates", { sessionId, transcriptId, audioPath: audio });
    assert.ok(extracted.resolved > 0, JSON.stringify(extracted));
    assert.equal(live("voiceprint_candidates"), extracted.resolved);
    const firstSpeaker = live("voiceprint_candidates", "AND speaker_index = 0");
    assert.ok(firstSpeaker > 0 && firstSpeaker < extracted.resolved, `${firstSpeaker} of ${extracted.resolved}`);
    // A second extraction finds the transcript done.
    assert.deepEqual(await invokeInPage(page, "plugin:transcription|extract_voiceprint_candidates", { sessionId, transcriptId, audioPath: audio }), { resolved: 0 });

    const execute = (sql, params) => invokeInPage(page, "plugin:db|execute", { sql, params });
    await execute("INSERT INTO humans (id, workspace_id, name) VALUES (?, ?, 'Ada Lovelace')", [human, WORKSPACE]);
    // Promotion reads each candidate's secret and writes it under the exemplar's key: its count is
    // the first speaker's candidates, which are gone from the candidates afterwards.
    const promoted = await invokeInPage(page, "plugin:transcription|promote_voiceprint_candidates", { transcriptId, speakerChannel: 1, speakerIndex: 0, humanId: human });
    assert.deepEqual(promoted, { resolved: firstSpeaker });
    assert.equal(live("voiceprint_exemplars", `AND human_id = '${human}'`), firstSpeaker);
    assert.equal(live("voiceprint_candidates", "AND speaker_index = 0"), 0);
    assert.deepEqual(await invokeInPage(page, "plugin:transcription|promote_voiceprint_candidates", { transcriptId, speakerChannel: 1, speakerIndex: 0, humanId: human }), { resolved: 0 });

    // The other speaker's candidates, expired, are purged by the clean-up, which answers their count.
    const rest = live("voiceprint_candidates");
    expireCandidates(app, transcriptId);
    assert.deepEqual(await invokeInPage(page, "plugin:transcription|cleanup_expired_voiceprint_candidates"), { resolved: rest });
    assert.equal(rows(app, `SELECT count(*) AS n FROM voiceprint_candidates WHERE source_transcript_id = '${transcriptId}'`)[0].n, 0);
    assert.equal(live("voiceprint_exemplars"), firstSpeaker);
  });

  it("refuses a call without a transcript id with the bridge's text", async () => {
    const answer = await invokeInPage(page, "plugin:transcription|extract_voiceprint_candidates", { sessionId, audioPath: "/nowhere.wav" });
    assert.match(answer.refused, /^invalid args `transcriptId` for command `extract_voiceprint_candidates`: /);
  });
});

describe("voiceprint extraction without an embedding model", { skip: !stockProgram && "BREVANTO_STOCK_EXECUTABLE is not set" }, () => {
  let app;
  let browser;

  after(async () => {
    await browser?.close();
    await app?.stop();
  });

  it("answers why the model could not be loaded", async () => {
    app = await startBrevanto({}, { program: stockProgram });
    browser = await openBrowser();
    const page = await openConnectedPage(browser, app);
    const sessionId = randomUUID();
    const transcriptId = randomUUID();
    const audio = await seedSession(app, page, sessionId, transcriptId);
    const answer = await invokeInPage(page, "plugin:transcription|extract_voiceprint_candidates", { sessionId, transcriptId, audioPath: audio });
    assert.ok(typeof answer.refused === "string", JSON.stringify(answer));
    assert.match(answer.refused, /speaker embedding model is not embedded in this build/);
    assert.equal(rows(app, `SELECT count(*) AS n FROM voiceprint_candidates WHERE source_transcript_id = '${transcriptId}'`)[0].n, 0);
  });
});
