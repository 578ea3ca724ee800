// The session page's tools in Chromium against the real executable: tags, "Recent" and the tag list
// in the sidebar over a reload, a note's earlier versions restored, proposals written with sqlite3 (as
// the command-line tool writes them) applied and declined, and deletion, checked with sqlite3 in app.db.

import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { eventually, invokeInPage, newSessionInPage, photograph, rows, startWithConnectedPage, watchErrors, writeAppDb } from "./harness.mjs";

describe("session tools", () => {
  let app;
  let page;
  let close;
  const pageErrors = [];
  const sessions = {};

  before(async () => {
    ({ app, page, close } = await startWithConnectedPage());
    watchErrors(page, pageErrors);
    await invokeInPage(page, "plugin:settings|save", { settings: { general: { sidebar_show_tags: true } } });
  });

  after(async () => close?.());

  async function newSession(title, note) {
    const id = await newSessionInPage(page, app, title);
    await page.getByRole("textbox", { name: "Notes" }).click();
    await page.keyboard.type(note);
    await eventually(() => rows(app, `SELECT body FROM session_documents WHERE session_id = '${id}'`)[0]?.body.includes(note), "the note saved");
    await eventually(() => rows(app, `SELECT title FROM sessions WHERE id = '${id}'`)[0]?.title === title, "the title saved");
    return id;
  }

  it("adds and removes tags, lists them in the sidebar with a filter, and keeps Recent newest first over a reload", async () => {
    sessions.planning = await newSession("Planning", "Agenda for the week");
    sessions.review = await newSession("Design review", "Mockups");
    const tagBox = page.getByRole("textbox", { name: "Add a tag" });
    for (const name of ["Customer", "Hiring", "customer"]) {
      await tagBox.fill(name);
      await tagBox.press("Enter");
    }
    const tags = page.getByRole("region", { name: "Session tags" });
    await tags.getByRole("link", { name: "Hiring" }).waitFor();
    // "customer" is the same tag as "Customer": added once.
    assert.deepEqual(await tags.getByRole("listitem").filter({ has: page.getByRole("link") }).allTextContents(), ["Customer×", "Hiring×"]);
    await tags.getByRole("button", { name: "Remove the tag Hiring" }).click();
    await eventually(async () => (await tags.getByRole("link").count()) === 1, "the tag removed");
    assert.deepEqual(rows(app, `SELECT t.name, st.deleted_at IS NOT NULL AS gone FROM session_tags st JOIN tags t ON t.id = st.tag_id WHERE st.session_id = '${sessions.review}' ORDER BY t.name`), [
      { name: "Customer", gone: 0 },
      { name: "Hiring", gone: 1 },
    ]);

    await page.reload();
    const sidebar = page.getByRole("navigation", { name: "Main" });
    const recent = sidebar.getByRole("region", { name: "Recent" });
    await recent.getByRole("link").nth(1).waitFor();
    assert.deepEqual(await recent.getByRole("link").allTextContents(), ["Design review", "Planning"]);
    assert.deepEqual(JSON.parse((await invokeInPage(page, "get_recently_opened_sessions")).resolved), [sessions.review, sessions.planning]);
    const tagList = sidebar.getByRole("region", { name: "Tags" });
    await tagList.getByRole("link", { name: /Customer/ }).waitFor();
    await tagList.getByRole("searchbox", { name: "Filter tags" }).fill("zzz");
    await tagList.getByText("No tag matches “zzz”.").waitFor();
    await tagList.getByRole("searchbox", { name: "Filter tags" }).fill("cust");
    await tagList.getByRole("link", { name: /Customer/ }).click();
    await page.getByText("Tagged").waitFor();
    // The heading shows at once; the tagged list arrives with its query.
    await page.locator(".session-list .session-title").first().waitFor();
    assert.deepEqual(await page.locator(".session-list .session-title").allTextContents(), ["Design review"]);
    await photograph(page, "session-tools/sidebar");
    assert.deepEqual(pageErrors, []);
  });

  it("shows a note's earlier versions newest first, read-only, and restores one", async () => {
    const [note] = rows(app, `SELECT id, body FROM session_documents WHERE session_id = '${sessions.planning}' AND kind = 'note'`);
    const version = (text, at) =>
      `INSERT INTO session_document_versions (id, document_id, session_id, body_format, body, created_at) VALUES ('v-${at}', '${note.id}', '${sessions.planning}', 'prosemirror_json', ` +
      `'${JSON.stringify({ type: "doc", content: [{ type: "paragraph", content: [{ type: "text", text }] }] })}', '${at}');`;
    writeAppDb(app, version("First draft <script>alert(1)</script>", "2026-03-01T09:00:00.000Z") + version("Second draft", "2026-03-02T09:00:00.000Z"));

    await page.goto(new URL(`/app/session/${sessions.planning}`, app.origin).href);
    await page.getByRole("button", { name: "History" }).click();
    const versions = page.getByRole("list", { name: "Versions" });
    await versions.getByRole("button").nth(1).waitFor();
    assert.match((await versions.getByRole("button").allTextContents())[0], /^(Mar 2, 2026|2 Mar 2026)/);
    const shown = page.getByLabel("Selected version");
    await shown.getByText("Second draft").waitFor();
    await versions.getByRole("button").nth(1).click();
    await shown.getByText("First draft <script>alert(1)</script>").waitFor();
    assert.equal(await shown.locator("script").count(), 0);
    await photograph(page, "session-tools/history");

    await page.getByRole("button", { name: "Restore" }).click();
    await page.getByRole("textbox", { name: "Notes" }).getByText("First draft").waitFor();
    const [restored] = rows(app, `SELECT body FROM session_documents WHERE id = '${note.id}'`);
    assert.match(restored.body, /First draft <script>/);
    // The note as it was before the restore became a version itself.
    assert.ok(rows(app, `SELECT body FROM session_document_versions WHERE document_id = '${note.id}'`).some((v) => v.body.includes("Agenda for the week")));
    assert.deepEqual(pageErrors, []);
  });

  it("applies a fresh proposal, offers 'Apply anyway' for a stale one, and declines", async () => {
    const [note] = rows(app, `SELECT id, updated_at FROM session_documents WHERE session_id = '${sessions.review}' AND kind = 'note'`);
    const propose = (id, base, text) =>
      `INSERT INTO session_proposals (id, session_id, kind, base_updated_at, current_markdown, proposed_markdown, source) VALUES ('${id}', '${sessions.review}', 'note', '${base}', 'Mockups', '${text}', 'cli');`;
    writeAppDb(app, propose("p-fresh", note.updated_at, "Mockups\n\n- approved **today**"));
    await page.goto(new URL(`/app/session/${sessions.review}`, app.origin).href);
    const proposals = page.getByRole("region", { name: "Proposed changes" });
    await proposals.getByText("- approved **today**").waitFor();
    await photograph(page, "session-tools/proposal");
    await proposals.getByRole("button", { name: "Apply", exact: true }).click();
    // The Markdown arrives as editor nodes: a bullet list whose item has a bold word.
    await page.getByRole("textbox", { name: "Notes" }).locator("li strong").getByText("today").waitFor();
    assert.deepEqual(rows(app, "SELECT status, updated_at > created_at OR updated_at = created_at AS stamped FROM session_proposals WHERE id = 'p-fresh'"), [{ status: "applied", stamped: 1 }]);
    const body = JSON.parse(rows(app, `SELECT body FROM session_documents WHERE id = '${note.id}'`)[0].body);
    assert.deepEqual(body.content[1], {
      type: "bulletList",
      content: [{ type: "listItem", content: [{ type: "paragraph", content: [{ type: "text", text: "approved " }, { type: "text", text: "today", marks: [{ type: "bold" }] }] }] }],
    });

    writeAppDb(app, propose("p-stale", "2000-01-01T00:00:00.000Z", "Stale text") + propose("p-declined", "2000-01-01T00:00:00.000Z", "Declined text"));
    // Another process wrote them: the page reads them when it opens.
    await page.reload();
    await proposals.getByText("Stale text").waitFor();
    const stale = proposals.getByRole("article").filter({ hasText: "Stale text" });
    await stale.getByRole("button", { name: "Apply", exact: true }).click();
    await stale.getByText("This note changed after the proposal was made.").waitFor();
    await photograph(page, "session-tools/proposal-stale");
    await stale.getByRole("button", { name: "Apply anyway" }).click();
    await page.getByRole("textbox", { name: "Notes" }).getByText("Stale text").waitFor();
    const declined = proposals.getByRole("article").filter({ hasText: "Declined text" });
    await declined.getByRole("button", { name: "Decline" }).click();
    await eventually(() => rows(app, "SELECT status FROM session_proposals WHERE id = 'p-declined'")[0].status === "declined", "the decline");
    await proposals.waitFor({ state: "detached" });
    assert.deepEqual(rows(app, "SELECT id, status FROM session_proposals ORDER BY id"), [
      { id: "p-declined", status: "declined" },
      { id: "p-fresh", status: "applied" },
      { id: "p-stale", status: "applied" },
    ]);
    assert.deepEqual(pageErrors, []);
  });

  it("deletes a session after confirmation: every child row gets the session's one deleted_at", async () => {
    const id = sessions.review;
    writeAppDb(
      app,
      `INSERT INTO transcripts (id, session_id) VALUES ('t-${id}', '${id}'); INSERT INTO session_participants (id, session_id, display_name) VALUES ('sp-${id}', '${id}', 'Ada');` +
        `INSERT INTO action_items (id, session_id, text) VALUES ('a-${id}', '${id}', 'Send notes');`,
    );
    await page.goto(new URL(`/app/session/${id}`, app.origin).href);
    await page.getByRole("button", { name: "Delete…" }).click();
    const dialog = page.getByRole("dialog", { name: "Delete “Design review”?" });
    await dialog.waitFor();
    await photograph(page, "session-tools/delete");
    await dialog.getByRole("button", { name: "Cancel" }).click();
    assert.equal(rows(app, `SELECT deleted_at FROM sessions WHERE id = '${id}'`)[0].deleted_at, null);

    const tables = ["session_documents", "transcripts", "session_participants", "session_tags", "action_items"];
    const live = Object.fromEntries(tables.map((table) => [table, rows(app, `SELECT id FROM ${table} WHERE session_id = '${id}' AND deleted_at IS NULL`).map((r) => r.id)]));
    await page.getByRole("button", { name: "Delete…" }).click();
    await dialog.getByRole("button", { name: "Delete session" }).click();
    await page.getByRole("heading", { name: "Sessions", exact: true }).waitFor();
    const [{ deleted_at: at }] = rows(app, `SELECT deleted_at FROM sessions WHERE id = '${id}'`);
    assert.match(at, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    for (const table of tables) {
      assert.ok(live[table].length > 0, `${table} has live rows of the session`);
      const after = rows(app, `SELECT id, deleted_at FROM ${table} WHERE id IN (${live[table].map((rowId) => `'${rowId}'`).join(", ")})`);
      assert.deepEqual(after.map((row) => row.deleted_at), live[table].map(() => at), table);
    }
    // The earlier removed tag link keeps its own, earlier time; the deletion context lists the content.
    assert.equal(rows(app, `SELECT COUNT(*) AS n FROM session_tags WHERE session_id = '${id}' AND deleted_at <> '${at}'`)[0].n, 1);
    assert.match(rows(app, `SELECT deletion_context FROM sessions WHERE id = '${id}'`)[0].deletion_context, new RegExp(`"deletedAt":"${at}"`));

    // Gone from the list, from Recent and from the tag list.
    await page.reload();
    const sidebar = page.getByRole("navigation", { name: "Main" });
    await sidebar.getByRole("region", { name: "Recent" }).getByRole("link", { name: "Planning" }).waitFor();
    assert.equal(await sidebar.getByRole("link", { name: "Design review" }).count(), 0);
    assert.equal(await page.locator(".session-list").getByText("Design review").count(), 0);
    assert.equal(await sidebar.getByRole("region", { name: "Tags" }).getByRole("link").count(), 0);
    assert.deepEqual(pageErrors, []);
  });
});
