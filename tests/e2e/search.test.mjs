// Full-text search through the bridge: entities written with plugin:db|execute, indexed by the
// feeding, found with highlights (a generated note's heading once in its excerpt); a deleted session disappears; a reset projection shows as a rebuild;
// a window without the grant is refused.

import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { eventually, invokeInPage, openBrowser, openConnectedPage, rows, startBrevanto } from "./harness.mjs";

const doc = (text) => JSON.stringify({ type: "doc", content: [{ type: "paragraph", content: [{ type: "text", text }] }] });

const STATEMENTS = [
  ["INSERT INTO sessions (id, title, created_at) VALUES (?, ?, ?)", ["s-roadmap", "Roadmap review", "2026-03-01T10:00:00.000Z"]],
  ["INSERT INTO sessions (id, title, created_at) VALUES (?, ?, ?)", ["s-weekly", "주간회의", "2026-03-02T10:00:00.000Z"]],
  ["INSERT INTO sessions (id, title, created_at) VALUES (?, ?, ?)", ["s-budget", "Budget", "2026-03-03T10:00:00.000Z"]],
  ["INSERT INTO session_documents (id, session_id, body_format, body) VALUES (?, ?, 'prosemirror_json', ?)",
    ["d1", "s-roadmap", doc("We planned the meetings for the café launch")]],
  ["INSERT INTO transcripts (id, session_id, words_json) VALUES (?, ?, ?)",
    ["t1", "s-budget", JSON.stringify([{ text: " quarterly" }, { text: " numbers" }])]],
  ["INSERT INTO sessions (id, title) VALUES (?, ?)", ["s-kiosk", "Kiosk launch"]],
  ["INSERT INTO session_documents (id, session_id, kind, title, body_format, body) VALUES (?, ?, 'summary', 'Summary', 'markdown', ?)",
    ["d-kiosk", "s-kiosk", "## Summary\nWe ship the kiosk on Friday."]],
  ["INSERT INTO humans (id, name, email, created_at) VALUES (?, ?, ?, ?)", ["h-ana", "Ana Roadmapper", "ana@example.com", "2026-03-04T10:00:00.000Z"]],
  ["INSERT INTO organizations (id, name, memo, created_at) VALUES (?, ?, ?, ?)", ["o-acme", "Acme", "budget partner", "2026-03-05T10:00:00.000Z"]],
];

describe("full-text search", () => {
  let app;
  let browser;
  let page;
  const search = async (query) => {
    const answer = await invokeInPage(page, "plugin:search|search", { query });
    assert.ok("resolved" in answer, JSON.stringify(answer));
    return answer.resolved;
  };
  const ids = async (query) => (await search(query)).hits.map((hit) => `${hit.entityType}:${hit.id}`);
  const status = async () => (await invokeInPage(page, "plugin:search|search_status")).resolved;

  before(async () => {
    app = await startBrevanto();
    browser = await openBrowser();
    page = await openConnectedPage(browser, app);
    assert.deepEqual(await invokeInPage(page, "plugin:db|wait_until_ready"), { resolved: null });
    for (const [sql, params] of STATEMENTS) {
      const answer = await invokeInPage(page, "plugin:db|execute", { sql, params });
      assert.ok("resolved" in answer, `${sql}: ${JSON.stringify(answer)}`);
    }
    await eventually(async () => {
      const now = await status();
      return now.available && !now.rebuilding && now.pending === 0;
    }, "an indexed queue", 20_000);
  });

  after(async () => {
    await browser?.close();
    await app?.stop();
  });

  it("finds words, stems, prefixes and substrings with highlights", async () => {
    const cases = [
      [{ text: "roadm" }, ["human:h-ana", "session:s-roadmap"]], // the shorter title ranks first
      [{ text: "roadm " }, []],
      [{ text: "meeting cafe" }, ["session:s-roadmap"]],
      [{ text: "회의" }, ["session:s-weekly"]],
      [{ text: "quarterly" }, ["session:s-budget"]],
      [{ text: "budget", entityTypes: ["organization"] }, ["organization:o-acme"]],
      [{ text: "budget kangaroo", match: "any" }, ["session:s-budget", "organization:o-acme"]],
      [{ text: "", createdFrom: "2026-03-02T10:00:00Z", createdTo: "2026-03-05T10:00:00Z" },
        ["human:h-ana", "session:s-budget", "session:s-weekly"]],
      [{ text: "" }, []],
    ];
    for (const [query, expected] of cases) assert.deepEqual(await ids(query), expected, JSON.stringify(query));

    const [hit] = (await search({ text: "meetings", limit: 1 })).hits;
    assert.deepEqual(hit.title, [{ text: "Roadmap review", match: false }]);
    assert.deepEqual(hit.excerpt, [
      { text: "We planned the ", match: false },
      { text: "meetings", match: true },
      { text: " for the café launch", match: false },
    ]);
    assert.equal(hit.createdAt, "2026-03-01T10:00:00.000Z");
    assert.ok(hit.score > 0);
    const [weekly] = (await search({ text: "회의" })).hits;
    assert.deepEqual(weekly.title, [{ text: "주간", match: false }, { text: "회의", match: true }]);

    const paged = await search({ text: "roadm", limit: 1 });
    assert.equal(paged.hits.length, 1);
    assert.equal(paged.hasMore, true);
  });

  it("holds a generated note's heading once in its excerpt, not its title and then the same heading", async () => {
    const [hit] = (await search({ text: "kiosk", entityTypes: ["session"] })).hits;
    const excerpt = hit.excerpt.map((part) => part.text).join("");
    assert.match(excerpt, /## Summary\nWe ship the kiosk/);
    assert.doesNotMatch(excerpt, /Summary\s+## Summary/);
  });

  it("refuses bad queries with their texts", async () => {
    const cases = [
      [{ text: "a", limit: 0 }, "limit must be between 1 and 100"],
      [{ text: "a", createdTo: "tomorrow" }, "invalid date: tomorrow"],
      [{ text: "a".repeat(1001) }, "search query is too long"],
    ];
    for (const [query, error] of cases) {
      assert.deepEqual(await invokeInPage(page, "plugin:search|search", { query }), { refused: error, connectionError: false });
    }
  });

  it("drops a deleted session", async () => {
    const deleted = await invokeInPage(page, "plugin:db|execute", {
      sql: "UPDATE sessions SET deleted_at = '2026-04-01T00:00:00.000Z' WHERE id = 's-budget'",
      params: [],
    });
    assert.ok("resolved" in deleted, JSON.stringify(deleted));
    assert.deepEqual(await ids({ text: "quarterly" }), []);
    await eventually(async () => (await status()).pending === 0, "the deletion indexed");
    assert.deepEqual(await ids({ text: "quarterly" }), []);
  });

  it("shows a reset projection version as a rebuild", async () => {
    rows(app, "UPDATE search_index_state SET projection_version = 0");
    assert.equal((await status()).rebuilding, true);
  });

  it("refuses search to a window without the grant", async () => {
    assert.deepEqual(await invokeInPage(page, "plugin:windows|window_show", { window: { type: "note", value: "search" } }), {
      resolved: null,
    });
    const note = await browser.context.newPage();
    await note.goto(await app.windowUrl("note-search"));
    for (const cmd of ["plugin:search|search", "plugin:search|search_status"]) {
      assert.deepEqual(await invokeInPage(note, cmd, { query: { text: "roadmap" } }), {
        refused: `Command ${cmd} not allowed by ACL`,
        connectionError: false,
      });
    }
    await note.close();
  });
});
