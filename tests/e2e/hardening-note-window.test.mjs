// A note window's page, opened as the app opens it, tries to reach beyond its own session: the
// database's other rows, other sessions' files and the vault's own folders. Its reads see only its own
// session's rows, each other try is refused, nothing else changes (rows, and a checksum listing of the
// private home), its own page still shows and saves its session, the main window still lists every
// session, the floating bar reaches neither the database nor the vault, and the library opens after a
// restart.

import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { eventually, invokeInPage, openBrowser, openConnectedPage, photograph, rows, startBrevanto } from "./harness.mjs";
import { changedEntries, homeListing } from "./home-listing.mjs";

const OWN = "note-own-1";
const OTHER = "note-other-2";
const DB_REFUSAL = "This window may reach only its own session: the statement was refused.";
const VAULT_REFUSAL = "This window may reach only its own session's files.";
const listing = (app) => homeListing(app.home);
const acl = (cmd) => `Command ${cmd} not allowed by ACL`;

const words = (text) =>
  text.split(" ").map((word, i) => ({ id: `w${i}`, text: word, start_ms: i * 400, end_ms: i * 400 + 300, channel: 0 }));

const others = (app) => [
  rows(app, `SELECT * FROM sessions WHERE id <> '${OWN}' ORDER BY id`),
  rows(app, `SELECT * FROM session_documents WHERE session_id <> '${OWN}' ORDER BY id`),
  rows(app, "SELECT * FROM tags WHERE name <> 'Planning' ORDER BY id"),
];

describe("hardening: a note window's reach", () => {
  let app;
  let browser;
  let main;

  before(async () => {
    app = await startBrevanto();
    browser = await openBrowser();
    main = await openConnectedPage(browser, app);
    const seeded = await invokeInPage(main, "plugin:db|execute_transaction", {
      statements: [
        { sql: `INSERT INTO sessions (id, title) VALUES ('${OWN}', 'Mine'), ('${OTHER}', 'Theirs')`, params: [] },
        {
          sql: "INSERT INTO session_documents (id, session_id, kind, body_format, body) VALUES ('doc-other', ?, 'note', 'markdown', 'their words')",
          params: [OTHER],
        },
        { sql: "INSERT INTO tags (id, name) VALUES ('tag-1', 'Work')", params: [] },
        {
          sql: "INSERT INTO session_documents (id, session_id, kind, body_format, body) VALUES ('doc-own', ?, 'note', 'prosemirror_json', ?)",
          params: [OWN, JSON.stringify({ type: "doc", content: [{ type: "paragraph", content: [{ type: "text", text: "Seeded own words" }] }] })],
        },
        { sql: "INSERT INTO session_tags (id, session_id, tag_id) VALUES ('st-own', ?, 'tag-1')", params: [OWN] },
        {
          sql: "INSERT INTO session_participants (id, session_id, display_name) VALUES ('p-own', ?, 'Ada Own'), ('p-other', ?, 'Bob Other')",
          params: [OWN, OTHER],
        },
        {
          sql: "INSERT INTO transcripts (id, session_id, started_at_ms, words_json) VALUES ('tr-own', ?, 0, ?), ('tr-other', ?, 0, ?)",
          params: [OWN, JSON.stringify(words("Spoken in mine")), OTHER, JSON.stringify(words("Spoken in theirs"))],
        },
      ],
    });
    assert.deepEqual(seeded, { resolved: [2, 1, 1, 1, 1, 2, 2] });
  });

  after(async () => {
    await browser?.close();
    await app?.stop();
  });

  it("refuses the note window's page every reach beyond its session and keeps its own page working", async () => {
    assert.deepEqual(await invokeInPage(main, "plugin:windows|window_show", { window: { type: "note", value: OWN } }), { resolved: null });
    const note = await browser.context.newPage();
    await note.goto(await app.windowUrl(`note-${OWN}`));
    const title = note.getByRole("textbox", { name: "Session title" });
    await title.waitFor();
    assert.equal(await title.inputValue(), "Mine");
    // Its page shows its own session: note, tag, participant, transcript; none of another's.
    await note.getByText("Seeded own words").waitFor();
    await note.getByLabel("Session tags").getByText("Work").waitFor();
    await note.getByLabel("Participants").getByText("Ada Own").waitFor();
    await note.getByText("mine", { exact: false }).first().waitFor();
    for (const theirs of ["Bob Other", "their words", "theirs"]) assert.equal(await note.getByText(theirs).count(), 0, theirs);

    // Its reads see its own session's rows only, by any query.
    for (const [sql, own] of [
      ["SELECT id, title FROM sessions", [{ id: OWN, title: "Mine" }]],
      ["SELECT session_id, display_name FROM session_participants", [{ session_id: OWN, display_name: "Ada Own" }]],
      ["SELECT count(*) AS n FROM session_documents", [{ n: 1 }]],
      ["SELECT t.id FROM transcripts t JOIN sessions s ON s.id = t.session_id", [{ id: "tr-own" }]],
    ]) {
      assert.deepEqual(await invokeInPage(note, "plugin:db|execute", { sql, params: [] }), { resolved: own }, sql);
    }

    const listingBefore = await listing(app);
    const othersBefore = others(app);
    const sessionsFolder = "sessions";
    const attempts = [
      ["plugin:db|execute_transaction", { statements: [{ sql: "DELETE FROM sessions", params: [] }] }, DB_REFUSAL],
      ["plugin:db|execute", { sql: "DELETE FROM sessions", params: [] }, DB_REFUSAL],
      ["plugin:db|execute", { sql: "UPDATE sessions SET title = 'gone'", params: [] }, DB_REFUSAL],
      ["plugin:db|execute", { sql: "UPDATE session_documents SET body = 'gone' WHERE session_id = ?", params: [OTHER] }, DB_REFUSAL],
      ["plugin:db|execute", { sql: "UPDATE session_documents SET session_id = ? WHERE id = 'doc-other'", params: [OWN] }, DB_REFUSAL],
      ["plugin:db|execute", { sql: "SELECT * FROM main.sqlite_master", params: [] }, DB_REFUSAL],
      ["plugin:db|execute", { sql: "SELECT id, title FROM main.sessions", params: [] }, DB_REFUSAL],
      ["plugin:db|execute", { sql: "WITH s AS (SELECT id, title FROM sessions) SELECT * FROM s", params: [] }, DB_REFUSAL],
      ["plugin:db|execute", { sql: "UPDATE main.sessions SET title = 'gone' WHERE id = ?", params: [OTHER] }, DB_REFUSAL],
      ["plugin:db|execute", { sql: "ATTACH DATABASE 'elsewhere.db' AS elsewhere", params: [] }, DB_REFUSAL],
      ["plugin:db|execute_proxy", { sql: "DELETE FROM sessions", params: [], method: "run" }, acl("plugin:db|execute_proxy")],
      // Another session's files.
      ["plugin:fs-sync|attachment_save", { sessionId: OTHER, data: [1, 2, 3], filename: "planted.txt" }, VAULT_REFUSAL],
      ["plugin:fs-sync|audio_delete", { sessionId: OTHER }, VAULT_REFUSAL],
      ["plugin:fs-sync|attachment_save", { sessionId: `${OWN}/../${OTHER}`, data: [1], filename: "x.txt" }, VAULT_REFUSAL],
      ["plugin:fs-sync|audio_copy", { sourceSessionId: OTHER, targetSessionId: OWN }, acl("plugin:fs-sync|audio_copy")],
      ["plugin:fs-sync|delete_session_folder", { sessionId: OTHER }, acl("plugin:fs-sync|delete_session_folder")],
      // The vault's base and its folders by path.
      ["plugin:fs-sync|write_json_batch", { items: [[{ gone: true }, "app.db"]] }, acl("plugin:fs-sync|write_json_batch")],
      ["plugin:fs-sync|write_document_batch", { items: [] }, acl("plugin:fs-sync|write_document_batch")],
      ["plugin:fs-sync|create_folder", { folderPath: "planted" }, acl("plugin:fs-sync|create_folder")],
      ["plugin:fs-sync|delete_folder", { folderPath: sessionsFolder }, acl("plugin:fs-sync|delete_folder")],
      ["plugin:fs-sync|move_session", { sessionId: OWN, fromFolderPath: "", targetFolderPath: ".." }, acl("plugin:fs-sync|move_session")],
      ["plugin:fs-sync|audio_import", { sessionId: OWN, sourcePath: "/etc/passwd" }, acl("plugin:fs-sync|audio_import")],
      ["plugin:settings|save", { settings: {} }, acl("plugin:settings|save")],
    ];
    for (const [cmd, args, refusal] of attempts) {
      assert.deepEqual(await invokeInPage(note, cmd, args), { refused: refusal, connectionError: false }, `${cmd} ${JSON.stringify(args)}`);
    }
    assert.deepEqual(others(app), othersBefore);
    assert.deepEqual(changedEntries(listingBefore, await listing(app)), []);

    // Its own page still saves its title and its note.
    await title.fill("Renamed in its window");
    await note.getByRole("textbox", { name: "Notes" }).click();
    await note.keyboard.type("Written in the note window");
    await note.getByPlaceholder("Add a tag").fill("Planning");
    await note.getByPlaceholder("Add a tag").press("Enter");
    await eventually(() => rows(app, `SELECT title FROM sessions WHERE id = '${OWN}'`)[0]?.title === "Renamed in its window", "the title saved");
    await eventually(
      () => rows(app, `SELECT t.name FROM session_tags st JOIN tags t ON t.id = st.tag_id WHERE st.session_id = '${OWN}'`).some((row) => row.name === "Planning"),
      "the tag linked",
    );
    await eventually(
      () => rows(app, `SELECT body FROM session_documents WHERE session_id = '${OWN}' AND kind = 'note'`)[0]?.body.includes("Written in the note window"),
      "the note saved",
    );
    assert.deepEqual(others(app), othersBefore);
    // Nothing the page itself calls is refused.
    assert.equal(await note.getByText("not allowed by ACL").count(), 0);
    assert.equal(await note.getByText("may reach only its own session").count(), 0);
    await photograph(note, "hardening/note-window");
    await note.close();

    // The main window still reads and writes every session.
    await main.getByRole("link", { name: /Theirs/ }).first().waitFor();
    await main.getByRole("link", { name: /Renamed in its window/ }).first().waitFor();
    assert.deepEqual(await invokeInPage(main, "plugin:db|execute", { sql: "SELECT count(*) AS n FROM sessions", params: [] }), {
      resolved: [{ n: 2 }],
    });
  });

  it("refuses the floating bar's page the database and the vault", async () => {
    assert.deepEqual(await invokeInPage(main, "plugin:windows|floating_bar_show"), { resolved: null });
    const bar = await browser.context.newPage();
    await bar.goto(await app.windowUrl("floating-bar"));
    for (const [cmd, args] of [
      ["plugin:db|execute", { sql: "SELECT 1", params: [] }],
      ["plugin:db|execute_transaction", { statements: [] }],
      ["plugin:db|subscribe", { sql: "SELECT 1", params: [], onEvent: "__CHANNEL__:1" }],
      ["plugin:fs-sync|attachment_save", { sessionId: OWN, data: [1], filename: "x.txt" }],
      ["plugin:fs-sync|write_json_batch", { items: [] }],
      ["plugin:settings|load", {}],
    ]) {
      assert.deepEqual(await invokeInPage(bar, cmd, args), { refused: acl(cmd), connectionError: false }, cmd);
    }
    await bar.close();
  });

  it("opens the library on the same home after a restart", async () => {
    await browser.close();
    browser = null;
    const home = app.home;
    await app.stop({ keepHome: true });
    app = await startBrevanto({}, { home });
    browser = await openBrowser();
    const page = await openConnectedPage(browser, app);
    await page.getByRole("main").getByRole("link", { name: /Theirs/ }).waitFor();
    await page.getByRole("main").getByRole("link", { name: /Renamed in its window/ }).waitFor();
    assert.equal(rows(app, "SELECT count(*) AS n FROM sessions WHERE deleted_at IS NULL")[0].n, 2);
  });
});
