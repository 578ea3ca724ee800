// A browser tab that loses the app: the page says so at once, the note takes no typing, and what was
// typed and never acknowledged is kept in the tab and saved when the app is back, opened again at the
// address it prints in the same tab (a restart binds the port of the launch before it, so the tab
// keeps its origin and storage; the token is new). A note changed elsewhere meanwhile is not
// overwritten: the page offers to save the kept version or to drop it.

import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { eventually, openBrowser, openConnectedPage, photograph, rows, startBrevanto, watchErrors, writeAppDb } from "./harness.mjs";

// What a page that loses its server logs on its own: the socket's failed reconnection attempts.
const EXPECTED_WHILE_AWAY = /^WebSocket connection to 'ws:\/\/127\.0\.0\.1:\d+\/bridge\?token=[0-9a-f]+&label=main' failed/;

describe("a tab that loses the app", () => {
  let app;
  let browser;
  let page;
  let sessionId;
  const pageErrors = [];

  before(async () => {
    app = await startBrevanto();
    browser = await openBrowser();
    page = await openConnectedPage(browser, app);
    watchErrors(page, pageErrors);
  });

  after(async () => {
    await browser?.close();
    await app?.stop();
  });

  const noteBody = () => rows(app, `SELECT body FROM session_documents WHERE session_id = '${sessionId}' AND kind = 'note'`)[0]?.body ?? "";
  const editor = () => page.getByRole("textbox", { name: "Notes" });
  const status = () => page.locator(".sidebar .status");

  /** Kills the app at once (no exit handshake, nothing flushed) and waits for the page to say so. */
  async function killApp() {
    const killed = Date.now();
    app.child.kill("SIGKILL");
    await status().and(page.locator('[data-state="disconnected"]')).waitFor({ timeout: 2000 });
    const noticed = Date.now() - killed;
    assert.ok(noticed < 2000, `noticed after ${noticed} ms`);
    await app.stop({ keepHome: true });
  }

  /** Starts the app again on the same folders and opens the address it prints in the same tab. */
  async function restartInThisTab() {
    const before = app;
    app = await startBrevanto({}, { home: before.home });
    assert.equal(app.origin, before.origin, "the restarted app keeps the port, so the tab keeps its origin");
    assert.notEqual(app.url, before.url, "with a new token");
    await page.goto(app.url);
    await page.locator('.status[data-state="connected"]').waitFor();
  }

  it("says at once that it is disconnected, takes no typing, and saves what was typed once the app is back", async () => {
    await page.getByRole("button", { name: "New session" }).first().click();
    await page.getByRole("textbox", { name: "Session title" }).fill("Kept across a restart");
    sessionId = decodeURIComponent(new URL(page.url()).pathname.split("/").pop());
    await editor().click();
    await page.keyboard.type("Saved before.");
    await eventually(() => noteBody().includes("Saved before."), "the first words saved");

    // Typed within the save delay, then the app dies: nothing of it has reached the app.
    await page.keyboard.type(" Typed as the app died.");
    await killApp();
    assert.equal(await status().locator(".status-line").innerText(), "Disconnected — changes are not saved");
    assert.equal(await editor().getAttribute("contenteditable"), "false");
    await editor().click();
    await page.keyboard.type(" never taken");
    assert.doesNotMatch(await editor().innerText(), /never taken/);
    assert.equal(await page.getByRole("textbox", { name: "Session title" }).getAttribute("readonly"), "");
    await photograph(page, "connection/disconnected");
    assert.doesNotMatch(noteBody(), /Typed as the app died/);

    // Opened at /app: the kept edit is saved before any session page is opened.
    await restartInThisTab();
    await eventually(() => noteBody().includes("Saved before. Typed as the app died."), "the kept words saved after the restart");
    await page.getByRole("main").getByRole("link", { name: /Kept across a restart/ }).click();
    await editor().getByText("Typed as the app died.").waitFor();
    assert.equal(await editor().getAttribute("contenteditable"), "true");
    assert.deepEqual(pageErrors.filter((text) => !EXPECTED_WHILE_AWAY.test(text)), []);
  });

  it("does not overwrite a note changed elsewhere meanwhile: the kept version is saved or dropped as the user chooses", async () => {
    await editor().click();
    await page.keyboard.press("Control+End");
    await page.keyboard.type(" Mine while away.");
    await killApp();

    // While the app is down, another program changes the note.
    const theirs = JSON.stringify({ type: "doc", content: [{ type: "paragraph", content: [{ type: "text", text: "Theirs, written elsewhere." }] }] });
    writeAppDb(app, `UPDATE session_documents SET body = '${theirs}', updated_at = '2031-01-01T00:00:00.000Z' WHERE session_id = '${sessionId}'`);
    await restartInThisTab();
    await page.getByRole("main").getByRole("link", { name: /Kept across a restart/ }).click();
    const notice = page.getByRole("alert").filter({ hasText: "This note was changed elsewhere" });
    await notice.waitFor();
    await editor().getByText("Theirs, written elsewhere.").waitFor();
    assert.equal(await editor().getAttribute("contenteditable"), "false");
    assert.equal(noteBody(), theirs);
    await photograph(page, "connection/kept-conflict");

    await notice.getByRole("button", { name: "Save my version" }).click();
    await editor().getByText("Mine while away.").waitFor();
    assert.match(noteBody(), /Mine while away\./);
    // The other version is in the note's history.
    const versions = rows(app, `SELECT v.body FROM session_document_versions v JOIN session_documents d ON d.id = v.document_id WHERE d.session_id = '${sessionId}'`);
    assert.ok(versions.some((version) => version.body === theirs));
    assert.equal(await notice.count(), 0);
    assert.equal(await editor().getAttribute("contenteditable"), "true");
    assert.deepEqual(pageErrors.filter((text) => !EXPECTED_WHILE_AWAY.test(text)), []);
  });
});
