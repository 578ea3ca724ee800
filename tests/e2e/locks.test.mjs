// The app lock and the note lock through the real executable headless in Chromium, with a fake polkit
// authority (tools/fake_polkit.cpp) on a private bus standing in for the system bus: Settings > Privacy
// offers the lock and changes it only once confirmed; hiding the main window locks it, a refused
// unlock keeps the lock screen and an authorized one opens it; a locked note's text appears nowhere
// in the page (its page, the search hits) until it is unlocked for the run, and locks again with the app.

import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { eventually, invokeInPage, newSessionInPage, photograph, rows, startWithConnectedPage, watchErrors } from "./harness.mjs";
import { startSystemBusWithPolkit } from "./session-bus.mjs";

const TITLE = "Quarterly budget";
const SECRET = "Zanzibar figures stay private";
const LIMIT_MS = 15_000;

describe("app and note locks", () => {
  let polkit;
  let session;
  let page;
  let sessionId;
  const pageErrors = [];

  before(async () => {
    polkit = await startSystemBusWithPolkit();
    session = await startWithConnectedPage(polkit.env);
    page = session.page;
    watchErrors(page, pageErrors);
    sessionId = await newSessionInPage(page, session.app, TITLE);
    await page.getByRole("textbox", { name: "Notes" }).click();
    await page.keyboard.type(SECRET);
    await eventually(() => rows(session.app, `SELECT count(*) AS n FROM session_documents WHERE session_id = '${sessionId}' AND body LIKE '%Zanzibar%'`)[0].n === 1, "the saved note");
  });

  after(async () => {
    await session?.close();
    await polkit?.stop();
  });

  const bodyText = () => page.evaluate(() => document.body.innerText);
  const hideMain = () => invokeInPage(page, "plugin:windows|window_hide", { window: { type: "main" } });
  const showMain = () => invokeInPage(page, "plugin:windows|window_show", { window: { type: "main" } });
  const lockScreen = () => page.getByRole("heading", { name: "Brevanto is locked" });

  it("offers the app lock and changes it only once the system confirmed the user", async () => {
    await page.goto(new URL("/app/settings?tab=privacy", session.app.origin).href);
    const toggle = page.getByRole("switch", { name: "Lock Brevanto when its window is hidden" });
    // A click, not check(): the switch goes back as soon as the refusal comes.
    await toggle.click();
    await page.getByText("The app lock was not changed: Brevanto could not confirm it is you.").waitFor({ timeout: LIMIT_MS });
    assert.equal(await toggle.isChecked(), false);
    assert.deepEqual(polkit.checks, ["change the app lock"]);

    await polkit.answer("allow");
    await toggle.click();
    await page.getByText("Saved. Brevanto locks when you hide its window.").waitFor({ timeout: LIMIT_MS });
    const { resolved: settings } = await invokeInPage(page, "plugin:settings|load");
    assert.equal(settings.general.lock_app, true);
    await photograph(page, "locks/privacy-settings");
  });

  it("hides a locked note's text everywhere until it is unlocked for this run", async () => {
    await page.goto(new URL(`/app/session/${sessionId}`, session.app.origin).href);
    await page.getByText(SECRET).waitFor({ timeout: LIMIT_MS });
    await polkit.answer("allow");
    await page.getByRole("button", { name: "Lock note" }).click();
    await page.getByText("This note is locked.", { exact: false }).waitFor({ timeout: LIMIT_MS });
    assert.equal(rows(session.app, `SELECT locked FROM sessions WHERE id = '${sessionId}'`)[0].locked, 1);
    assert.equal((await bodyText()).includes("Zanzibar"), false);
    assert.ok((await bodyText()).includes(TITLE));
    await photograph(page, "locks/locked-note");

    // A hit in the note's text is left out; one in its title shows the title alone.
    await page.goto(new URL("/app/search?q=Zanzibar", session.app.origin).href);
    await page.getByRole("heading", { name: "No hits" }).waitFor({ timeout: LIMIT_MS });
    await page.goto(new URL("/app/search?q=Quarterly", session.app.origin).href);
    await page.locator(".search-hit").first().waitFor({ timeout: LIMIT_MS });
    assert.equal((await bodyText()).includes("Zanzibar"), false);

    await page.goto(new URL(`/app/session/${sessionId}`, session.app.origin).href);
    await polkit.answer("deny");
    await page.getByRole("button", { name: "Unlock note" }).click();
    await page.getByText("Brevanto could not confirm it is you. The note stays locked").waitFor({ timeout: LIMIT_MS });
    assert.equal((await bodyText()).includes("Zanzibar"), false);
    await polkit.answer("allow");
    await page.getByRole("button", { name: "Unlock note" }).click();
    await page.getByText(SECRET).waitFor({ timeout: LIMIT_MS });
    assert.deepEqual(polkit.checks.slice(-3), ["lock this note", "unlock this note", "unlock this note"]);
  });

  it("locks when the main window hides; a refused unlock keeps the lock, an authorized one opens it with the note locked again", async () => {
    await polkit.answer("deny");
    await hideMain();
    await lockScreen().waitFor({ timeout: LIMIT_MS });
    const locked = await bodyText();
    assert.equal(locked.includes(TITLE), false);
    assert.equal(locked.includes("Zanzibar"), false);
    await photograph(page, "locks/lock-screen");

    await showMain();
    await page.getByText("Brevanto could not confirm it is you. Brevanto stays locked.").waitFor({ timeout: LIMIT_MS });
    assert.equal(polkit.checks.at(-1), "unlock Brevanto");
    await lockScreen().waitFor();

    await polkit.answer("allow");
    await page.getByRole("button", { name: "Unlock", exact: true }).click();
    await page.getByText("This note is locked.", { exact: false }).waitFor({ timeout: LIMIT_MS });
    assert.equal((await bodyText()).includes("Zanzibar"), false);
    assert.equal(await lockScreen().count(), 0);
    assert.deepEqual(pageErrors, []);
  });
});
