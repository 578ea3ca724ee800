// A meeting delivered whole by a capture source (a meeting bot), through the real executable's bridge:
// applied once, a repeat answered "already_applied", conflicting or unreadable envelopes "rejected" and
// logged; the meeting then shows in the session list with its transcript and note.

import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { invokeInPage, openBrowser, openConnectedPage, rows, startBrevanto } from "./harness.mjs";

const WORKSPACE = "ws-e2e";
const SESSION = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
const START = Date.parse("2025-03-04T09:00:00.000Z");
const at = (ms) => new Date(START + ms).toISOString();

// A 30-minute meeting: two speakers on two channels, a word every 400 ms, a ProseMirror note and a summary.
function meeting() {
  const words = [];
  const phrase = ["Welcome", "to", "the", "planning", "call", "everyone."];
  for (let ms = 0, i = 0; ms < 30 * 60 * 1000; ms += 400, i++) {
    words.push({ id: `w-${i}`, text: phrase[i % phrase.length], start_ms: ms, end_ms: ms + 350, channel: (Math.floor(i / 6) % 2), speaker: i % 12 < 6 ? "Ann" : "Ben" });
  }
  const note = { type: "doc", content: [{ type: "paragraph", content: [{ type: "text", text: "Ship the ingest path" }] }] };
  return {
    schema_version: 1,
    source_id: "meeting-bot",
    revision: 1,
    finalized: true,
    workspace_id: WORKSPACE,
    owner_user_id: "owner-1",
    session: { id: SESSION, title: "Bot planning call", status: "ended", created_at: at(0), updated_at: at(1_800_000), started_at: at(0), ended_at: at(1_800_000), timezone: "Europe/Berlin", language: "en" },
    documents: [
      { id: "doc-note", kind: "note", format: "prosemirror_json", body: JSON.stringify(note), created_at: at(1_800_000), updated_at: at(1_800_000) },
      { id: "doc-summary", kind: "summary", format: "markdown", body: "- ingest path ships", sort_order: 1, created_at: at(1_800_000), updated_at: at(1_800_000) },
    ],
    transcripts: [{ id: "tr-bot-1", provider: "meeting-bot", language: "en", started_at_ms: 0, ended_at_ms: 1_800_000, words, speaker_hints: [{ id: "h-1", word_id: "w-0", type: "name", value: "Ann" }], created_at: at(1_800_000), updated_at: at(1_800_000) }],
    participants: [{ id: "part-ann", human_id: "human-ann", display_name: "Ann", email: "ann@example.com", role: "host", created_at: at(0), updated_at: at(0) }],
    attachments: [],
  };
}

describe("session ingest", () => {
  let app;
  let browser;
  let page;
  const ingest = (envelope) => invokeInPage(page, "plugin:db|apply_session_ingest", { workspaceId: WORKSPACE, envelope });

  before(async () => {
    app = await startBrevanto();
    browser = await openBrowser();
    page = await openConnectedPage(browser, app);
    assert.deepEqual(await invokeInPage(page, "plugin:db|wait_until_ready"), { resolved: null });
  });

  after(async () => {
    await browser?.close();
    await app?.stop();
  });

  it("applies a meeting once, then answers a repeat, a conflict and an unreadable envelope", async () => {
    assert.deepEqual(await ingest(meeting()), { resolved: "applied" });
    assert.deepEqual(await ingest(meeting()), { resolved: "already_applied" });
    const retitled = meeting();
    retitled.session.title = "Another title";
    assert.deepEqual(await ingest(retitled), { resolved: "rejected" });
    assert.deepEqual(await ingest("x"), { resolved: "rejected" });

    const [session] = rows(app, `SELECT title, kind, json_extract(metadata_json, '$.corvane_capture_ingest') AS marker FROM sessions WHERE id = '${SESSION}'`);
    assert.equal(session.title, "Bot planning call");
    assert.equal(session.kind, "meeting");
    const marker = JSON.parse(session.marker);
    assert.deepEqual(Object.keys(marker), ["content_hash", "finalized", "revision", "source_id"]);
    assert.match(marker.content_hash, /^[0-9a-f]{64}$/);
    assert.deepEqual({ ...marker, content_hash: undefined }, { content_hash: undefined, finalized: true, revision: 1, source_id: "meeting-bot" });
    const [{ n }] = rows(app, `SELECT json_array_length(words_json) AS n FROM transcripts WHERE session_id = '${SESSION}'`);
    assert.equal(n, 4500);
  });

  it("shows the meeting in the session list, and its page the transcript and the note", async () => {
    await page.goto(app.url);
    await page.getByRole("heading", { name: "Sessions", exact: true }).waitFor();
    await page.getByRole("main").getByRole("link", { name: /Bot planning call/ }).click();
    await page.getByRole("textbox", { name: "Notes" }).getByText("Ship the ingest path").waitFor();
    await page.getByText("Welcome to the planning call everyone.").first().waitFor();
  });

  it("logs why envelopes were rejected", async () => {
    const { resolved: logsDir } = await invokeInPage(page, "plugin:tracing|logs_dir");
    // A clean exit (the page answers the exit request) writes everything queued for app.log.
    app.child.kill("SIGTERM");
    assert.deepEqual(await app.exited, { code: 0, signal: null }, app.stderr.join(""));
    const log = await readFile(join(logsDir, "app.log"), "utf8");
    const line = (name) => log.split("\n").find((l) => l.includes(name)) ?? "";
    assert.match(line("rejected permanent session ingest envelope"), /WARN db_plugin::commands: .*workspace_id=ws-e2e .*error="revision 1 was already applied with different content"/);
    assert.match(line("rejected malformed session ingest envelope"), /error="invalid type: string \\"x\\", expected struct SessionIngestEnvelope"/);
  });
});
