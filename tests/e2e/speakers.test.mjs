// The session page's participants and its transcript by speaker, in Chromium against the executable
// with the generated models (its embedding model gives voiceprints of any speech). The session, people
// and a transcript with speaker indexes are written through `plugin:db|execute`; the voiceprint
// candidates come from the back end's own extraction over an espeak-ng recording in the session's
// folder (the front end may not write voiceprint secrets). Naming "Speaker 1" writes one hint, which
// sqlite3 finds in app.db, promotes the candidates, and holds after a reload; expired candidates are
// gone after a restart, which runs the clean-up once the database is ready.

import assert from "node:assert/strict";
import { randomUUID } from "node:crypto";
import { after, before, describe, it } from "node:test";
import { eventually, invokeInPage, openBrowser, openConnectedPage, photograph, rows, startBrevanto, watchErrors } from "./harness.mjs";
import { WORKSPACE, attachRecording, expireCandidates, words } from "./voiceprint-fixture.mjs";

const sessionId = randomUUID();
const transcriptId = randomUUID();
const ada = randomUUID(); // not a participant: found by the menu's search
const grace = randomUUID(); // a participant, already matched by voice to the second speaker

const automaticHint = { id: "b1:automatic_speaker_assignment", type: "automatic_speaker_assignment", value: JSON.stringify({ confidence: 0.9, human_id: grace, source: "voiceprint" }), word_id: "b1" };

describe("speakers and participants", () => {
  let app;
  let browser;
  let page;
  const pageErrors = [];
  const execute = async (sql, params = []) => {
    const answer = await invokeInPage(page, "plugin:db|execute", { sql, params });
    assert.ok(!("refused" in answer), JSON.stringify(answer));
    return answer.resolved;
  };
  const sessionUrl = () => new URL(`/app/session/${sessionId}`, app.origin).href;
  const segments = () => page.locator(".transcript .transcript-block");
  const labels = () => segments().locator(".speaker-label").allTextContents();

  before(async () => {
    app = await startBrevanto();
    browser = await openBrowser();
    page = await openConnectedPage(browser, app);
    watchErrors(page, pageErrors);
    await execute("INSERT INTO sessions (id, workspace_id, kind, title, started_at) VALUES (?, ?, 'meeting', 'Release planning', strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))", [sessionId, WORKSPACE]);
    await execute("INSERT INTO humans (id, workspace_id, name, email) VALUES (?, ?, 'Ada Lovelace', 'ada@example.com'), (?, ?, 'Grace Hopper', 'grace@example.com')", [ada, WORKSPACE, grace, WORKSPACE]);
    await execute("INSERT INTO session_participants (id, workspace_id, session_id, human_id, display_name, email, source) VALUES (?, ?, ?, ?, 'Grace Hopper', 'grace@example.com', 'calendar')", [randomUUID(), WORKSPACE, sessionId, grace]);
    await execute(
      "INSERT INTO transcripts (id, workspace_id, session_id, source, provider, started_at_ms, ended_at_ms, words_json, speaker_hints_json) VALUES (?, ?, ?, 'batch', 'deepgram', ?, ?, ?, ?)",
      [transcriptId, WORKSPACE, sessionId, Date.now() - 60_000, Date.now() - 50_000, JSON.stringify(words), JSON.stringify([automaticHint])],
    );
    const audio = await attachRecording(app, execute, sessionId);
    const extracted = await invokeInPage(page, "plugin:transcription|extract_voiceprint_candidates", { sessionId, transcriptId, audioPath: audio });
    assert.ok(extracted.resolved > 0, `candidates extracted: ${JSON.stringify(extracted)}`);
  });

  after(async () => {
    await browser?.close();
    await app?.stop();
  });

  it("names Speaker 1 from the menu: every segment of the speaker, one hint in app.db, a participant, the candidates promoted, all kept over a reload", async () => {
    const candidates = rows(app, `SELECT speaker_index, count(*) AS n FROM voiceprint_candidates WHERE source_transcript_id = '${transcriptId}' AND deleted_at IS NULL GROUP BY speaker_index ORDER BY speaker_index`);
    assert.deepEqual(candidates.map((row) => row.speaker_index), [0, 1], JSON.stringify(candidates));

    await page.goto(sessionUrl());
    await eventually(async () => (await segments().count()) === 3, "three speaker turns");
    assert.deepEqual(await labels(), ["Speaker 1", "Grace Hopper", "Speaker 1"]);
    assert.equal(await segments().nth(1).getByText("matched by voice").count(), 1);
    assert.equal(await segments().nth(0).getByText("matched by voice").count(), 0);
    assert.equal(await segments().nth(0).locator(".words").textContent(), "We should ship the release on Monday morning.");
    await photograph(page, "speakers/transcript");

    // By keyboard: the label opens the menu, the search finds Ada, Enter chooses her.
    await segments().nth(0).getByRole("button", { name: "Speaker 1" }).focus();
    await page.keyboard.press("Enter");
    const menu = page.getByRole("dialog", { name: "Who is Speaker 1?" });
    await menu.getByRole("button", { name: "Grace Hopper" }).waitFor();
    await menu.getByRole("searchbox", { name: "Someone else" }).fill("lovel");
    await menu.getByRole("button", { name: /Ada Lovelace/ }).waitFor();
    await photograph(page, "speakers/menu");
    await menu.getByRole("button", { name: /Ada Lovelace/ }).click();
    await eventually(async () => JSON.stringify(await labels()) === JSON.stringify(["Ada Lovelace", "Grace Hopper", "Ada Lovelace"]), "Ada's name in both of her turns");
    assert.equal(await menu.count(), 0);

    const [{ speaker_hints_json: hints }] = rows(app, `SELECT speaker_hints_json FROM transcripts WHERE id = '${transcriptId}'`);
    assert.deepEqual(JSON.parse(hints), [
      automaticHint,
      { id: "a1:user_speaker_assignment", type: "user_speaker_assignment", value: { channel: 1, speaker_index: 0, human_id: ada }, word_id: "a1" },
    ]);
    // The participant is added after the hint is written: its link shows once the row is in app.db.
    await page.getByRole("list", { name: "Participants" }).getByRole("link", { name: "Ada Lovelace" }).waitFor();
    assert.deepEqual(rows(app, `SELECT human_id, source FROM session_participants WHERE session_id = '${sessionId}' AND deleted_at IS NULL ORDER BY created_at`), [
      { human_id: grace, source: "calendar" },
      { human_id: ada, source: "manual" },
    ]);
    const exemplars = await eventually(() => {
      const found = rows(app, `SELECT human_id, source_speaker_label, confirmation_source FROM voiceprint_exemplars WHERE source_transcript_id = '${transcriptId}' AND deleted_at IS NULL`);
      return found.length === candidates[0].n && found;
    }, "the first speaker's candidates promoted");
    assert.ok(exemplars.every((row) => row.human_id === ada && row.confirmation_source === "manual_speaker_assignment"), JSON.stringify(exemplars));
    assert.deepEqual(rows(app, `SELECT speaker_index FROM voiceprint_candidates WHERE source_transcript_id = '${transcriptId}' AND deleted_at IS NULL GROUP BY speaker_index`), [{ speaker_index: 1 }]);

    await page.reload();
    await eventually(async () => JSON.stringify(await labels()) === JSON.stringify(["Ada Lovelace", "Grace Hopper", "Ada Lovelace"]), "the names after a reload");
    assert.equal(await segments().nth(1).getByText("matched by voice").count(), 1);
    await photograph(page, "speakers/named");
    assert.deepEqual(pageErrors, []);
  });

  it("clears a name: the hint is gone, the participant stays", async () => {
    // Escape closes the menu and gives the focus back to the label.
    const label = segments().nth(0).getByRole("button", { name: "Ada Lovelace" });
    await label.click();
    await page.getByRole("dialog", { name: "Who is Ada Lovelace?" }).waitFor();
    await page.keyboard.press("Escape");
    await eventually(async () => (await page.getByRole("dialog").count()) === 0, "the menu closed");
    assert.equal(await label.evaluate((element) => element === document.activeElement), true);
    await label.click();
    await page.getByRole("dialog", { name: "Who is Ada Lovelace?" }).getByRole("button", { name: "Clear" }).click();
    await eventually(async () => (await labels())[0] === "Speaker 1", "the name cleared");
    const [{ speaker_hints_json: hints }] = rows(app, `SELECT speaker_hints_json FROM transcripts WHERE id = '${transcriptId}'`);
    assert.deepEqual(JSON.parse(hints), [automaticHint]);
    // Ada stays a participant: clearing a speaker's name removes nobody.
    assert.equal(rows(app, `SELECT count(*) AS n FROM session_participants WHERE session_id = '${sessionId}' AND human_id = '${ada}' AND deleted_at IS NULL`)[0].n, 1);
    assert.deepEqual(pageErrors, []);
  });

  it("adds a new person as a participant and removes one", async () => {
    const participants = page.getByRole("list", { name: "Participants" });
    await page.getByRole("button", { name: "Add a participant" }).click();
    await page.getByRole("searchbox", { name: "Find a person to add" }).fill("Linus");
    await page.getByText("Nobody matches “Linus”. Make a new person instead.").waitFor();
    await page.getByRole("button", { name: "New person…" }).click();
    const form = page.getByRole("form", { name: "New person" });
    // The name looked up is where the new person starts.
    assert.equal(await form.getByLabel("Name").inputValue(), "Linus");
    await form.getByLabel("Name").fill("Linus  Example");
    await form.getByLabel("E-mail (optional)").fill("linus@example.com");
    await form.getByLabel("Job title (optional)").fill("Engineer");
    await form.getByLabel("Organisation (optional)").fill("Acme 50%_off");
    await photograph(page, "speakers/new-participant");
    await form.getByRole("button", { name: "Add person" }).click();
    const link = participants.getByRole("link", { name: "Linus Example" });
    await link.waitFor();
    await participants.getByText("Engineer, Acme 50%_off").waitFor();
    const [person] = rows(app, "SELECT h.id, h.email, h.job_title, o.name AS organization FROM humans h JOIN organizations o ON o.id = h.organization_id WHERE h.name = 'Linus Example'");
    assert.deepEqual({ ...person, id: undefined }, { id: undefined, email: "linus@example.com", job_title: "Engineer", organization: "Acme 50%_off" });
    assert.equal(await link.getAttribute("href"), `/app/person/${person.id}`);
    assert.deepEqual(rows(app, `SELECT source FROM session_participants WHERE session_id = '${sessionId}' AND human_id = '${person.id}' AND deleted_at IS NULL`), [{ source: "manual" }]);

    // The search takes the typed text literally: "%" finds only names holding a "%".
    await page.getByRole("button", { name: "Add a participant" }).click();
    await page.getByRole("searchbox", { name: "Find a person to add" }).fill("%");
    await page.getByText("Nobody matches “%”. Make a new person instead.").waitFor();
    await page.keyboard.press("Escape");
    await eventually(() => page.getByRole("button", { name: "Add a participant" }).evaluate((element) => element === document.activeElement), "the focus back on the button");

    await participants.getByRole("button", { name: "Remove Grace Hopper from the participants" }).click();
    await eventually(async () => (await participants.getByText("Grace Hopper").count()) === 0, "Grace removed");
    assert.deepEqual(rows(app, `SELECT deleted_at IS NOT NULL AS gone FROM session_participants WHERE session_id = '${sessionId}' AND human_id = '${grace}'`), [{ gone: 1 }]);
    assert.deepEqual(await participants.getByRole("link").allTextContents(), ["Ada Lovelace", "Linus Example"]);
    // Her turn keeps the name its hint gives.
    await eventually(async () => (await labels())[1] === "Grace Hopper", "Grace's turn still named");
    assert.equal(await segments().nth(1).getByText("matched by voice").count(), 1);
    await photograph(page, "speakers/participants");
    assert.deepEqual(pageErrors, []);
  });

  it("runs the clean-up once the database is ready: expired candidates are gone after a restart", async () => {
    const left = rows(app, `SELECT id FROM voiceprint_candidates WHERE source_transcript_id = '${transcriptId}' AND deleted_at IS NULL`);
    assert.ok(left.length > 0);
    expireCandidates(app, transcriptId);
    await page.close();
    app.child.kill("SIGTERM");
    await app.exited;
    app = await startBrevanto({}, { home: app.home });
    page = await openConnectedPage(browser, app);
    watchErrors(page, pageErrors);
    await eventually(() => rows(app, `SELECT count(*) AS n FROM voiceprint_candidates WHERE source_transcript_id = '${transcriptId}'`)[0].n === 0, "the expired candidates removed");
    assert.ok(rows(app, `SELECT count(*) AS n FROM voiceprint_exemplars WHERE source_transcript_id = '${transcriptId}' AND deleted_at IS NULL`)[0].n > 0, "the exemplars kept");
    assert.deepEqual(pageErrors, []);
  });
});
