// A session made in the page and its note typed in the note window carry the library's bound workspace (so that sync publishes
// them once the library is claimed). The "Sync conflicts" page through the real executable: conflicts written into e2ee_field_conflicts
// as encrypted sync keeps them, the session page's marker leading there, "Use this value" putting a
// lost title back (an ordinary edit, queued for publishing), "Dismiss", and conflicts naming what may
// not be written refused with their sentence, nothing written, and said in app.log under "[rezavoviv]".

import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { eventually, invokeInPage, newSessionInPage, photograph, rows, startWithConnectedPage, watchErrors, writeAppDb } from "./harness.mjs";

const sql = (text) => `'${String(text).replaceAll("'", "''")}'`;

function insertConflict(app, { id, table, row, field, lostSide = "local", value }) {
  writeAppDb(
    app,
    "INSERT INTO e2ee_field_conflicts (id, workspace_id, table_name, row_id, field_name, lost_side, writer_id, revision, edited_at_ms, value_json) " +
      `SELECT ${sql(id)}, workspace_id, ${sql(table)}, ${sql(row)}, ${sql(field)}, ${sql(lostSide)}, 'device-b', 3, 1767000000000, ${sql(value)} ` +
      `FROM sessions WHERE id = ${sql(row.split("|")[0])}`,
  );
}

const conflict = (app, id) => rows(app, `SELECT resolved_at FROM e2ee_field_conflicts WHERE id = ${sql(id)}`)[0];

describe("sync conflicts", () => {
  let app;
  let page;
  let close;
  let sessionId;
  const errors = [];

  before(async () => {
    ({ app, page, close } = await startWithConnectedPage());
    watchErrors(page, errors);
    sessionId = await newSessionInPage(page, app, "Quarterly plan");
    await page.getByRole("textbox", { name: "Session title" }).blur();
    // The typed title is saved before the conflicts name it.
    await eventually(() => rows(app, `SELECT title FROM sessions WHERE id = ${sql(sessionId)}`)[0]?.title === "Quarterly plan", "the title saved");
    insertConflict(app, { id: "c-title", table: "sessions", row: sessionId, field: "title", value: JSON.stringify("Quarterly planning, with the budget") });
    insertConflict(app, { id: "c-ended", table: "sessions", row: sessionId, field: "ended_at", lostSide: "remote", value: JSON.stringify("2026-12-30T10:00:00.000Z") });
    insertConflict(app, { id: "c-hostile-table", table: 'sessions" SET title = \'x\'; --', row: sessionId, field: "title", value: '"x"' });
    insertConflict(app, { id: "c-hostile-field", table: "sessions", row: sessionId, field: 'title" = \'x\', "workspace_id', value: '"x"' });
  });

  after(async () => {
    await close?.();
  });

  it("makes the session and its note in the library's bound workspace, the note typed in the note window", async () => {
    const [{ workspace }] = rows(app, "SELECT json_extract(value_json, '$.workspace_id') AS workspace FROM sync_state WHERE id = 'rezavoviv_workspace_binding'");
    assert.match(workspace, /^[0-9a-f-]{36}$/);
    // The note window reads its session through views and no settings: the note takes the session's workspace there too.
    assert.deepEqual(await invokeInPage(page, "plugin:windows|window_show", { window: { type: "note", value: sessionId } }), { resolved: null });
    const noteWindow = await page.context().newPage();
    watchErrors(noteWindow, errors);
    await noteWindow.goto(await app.windowUrl(`note-${sessionId}`));
    await noteWindow.getByRole("textbox", { name: "Notes" }).click();
    await noteWindow.keyboard.type("Budget first");
    await eventually(() => rows(app, `SELECT body FROM session_documents WHERE session_id = ${sql(sessionId)}`)[0]?.body.includes("Budget first"), "the note saved");
    assert.deepEqual(
      rows(app, `SELECT 'session' AS row, workspace_id FROM sessions WHERE id = ${sql(sessionId)} UNION ALL SELECT 'note', workspace_id FROM session_documents WHERE session_id = ${sql(sessionId)}`),
      [
        { row: "session", workspace_id: workspace },
        { row: "note", workspace_id: workspace },
      ],
    );
    await noteWindow.close();
  });

  it("marks the session page and lists the open conflicts by row", async () => {
    await page.reload();
    await page.locator('.status[data-state="connected"]').waitFor();
    const marker = page.getByRole("note").filter({ hasText: "lost to an edit made at the same time" });
    await marker.waitFor();
    await photograph(page, "sync-conflicts/session-marker");
    await marker.getByRole("link", { name: "Review sync conflicts" }).click();
    await page.getByRole("heading", { name: "Sync conflicts" }).waitFor();
    assert.equal(new URL(page.url()).pathname, "/app/sync-conflicts");
    // The three conflicts that name a real table are one row's; the hostile table is a row of its own.
    // The list is read once its first row is drawn: the heading comes before the list's query answers.
    const session = page.getByRole("region", { name: `Session ${sessionId}` });
    await session.getByText("Quarterly planning, with the budget").waitFor();
    assert.equal(await page.locator(".conflict-row").count(), 2);
    assert.equal(await session.locator(".conflict").count(), 3);
    await session.getByText("A value from another computer lost to this computer's").waitFor();
    await photograph(page, "sync-conflicts/list");
  });

  it("puts a lost title back and resolves its conflict in one edit that sync will publish", async () => {
    const queued = () => rows(app, `SELECT generation FROM e2ee_dirty_rows WHERE table_name = 'sessions' AND row_id = ${sql(sessionId)}`)[0]?.generation ?? 0;
    const queuedBefore = queued();
    const item = page.locator(".conflict").filter({ hasText: "Quarterly planning, with the budget" });
    await item.getByRole("button", { name: "Use this value" }).click();
    await item.waitFor({ state: "detached" });
    assert.equal(rows(app, `SELECT title FROM sessions WHERE id = ${sql(sessionId)}`)[0].title, "Quarterly planning, with the budget");
    assert.ok(conflict(app, "c-title").resolved_at);
    assert.equal(queued(), queuedBefore + 1);
  });

  it("refuses conflicts naming a table or field that may not be written, changing nothing", async () => {
    // The title's own conflict is resolved: the one field named "title" left is the hostile table's.
    for (const [id, field] of [["c-hostile-table", /^title$/], ["c-hostile-field", /workspace_id/]]) {
      const before = rows(app, `SELECT title, workspace_id FROM sessions WHERE id = ${sql(sessionId)}`)[0];
      const item = page.locator(".conflict").filter({ has: page.locator(".conflict-field", { hasText: field }) });
      await item.getByRole("button", { name: "Use this value" }).click();
      await item.getByRole("alert").filter({ hasText: "This conflict names a field that cannot be restored." }).waitFor();
      assert.equal(conflict(app, id).resolved_at, null);
      assert.deepEqual(rows(app, `SELECT title, workspace_id FROM sessions WHERE id = ${sql(sessionId)}`)[0], before);
    }
    await photograph(page, "sync-conflicts/refused");
  });

  it("dismisses a conflict without writing its value", async () => {
    const item = page.locator(".conflict").filter({ hasText: "2026-12-30T10:00:00.000Z" });
    await item.getByRole("button", { name: "Dismiss" }).click();
    await item.waitFor({ state: "detached" });
    assert.ok(conflict(app, "c-ended").resolved_at);
    assert.equal(rows(app, `SELECT ended_at FROM sessions WHERE id = ${sql(sessionId)}`)[0].ended_at, "");
    assert.deepEqual(errors, []);
  });

  it("says in the log, under the sync prefix, which restore was refused", async () => {
    const { resolved: logsDir } = await invokeInPage(page, "plugin:tracing|logs_dir");
    // A clean exit writes everything queued for app.log.
    app.child.kill("SIGTERM");
    assert.deepEqual(await app.exited, { code: 0, signal: null });
    const warnings = (await readFile(join(logsDir, "app.log"), "utf8")).split("\n").filter((line) => / WARN corvane\.webview\.console: /.test(line));
    const diagnostic = '[rezavoviv] conflict c-hostile-table was not restored: This conflict names a field that cannot be restored.';
    assert.ok(warnings.some((line) => line.includes(`diagnostic="${diagnostic}"`)), warnings.join("\n"));
  });
});
