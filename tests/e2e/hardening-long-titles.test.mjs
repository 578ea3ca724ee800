// Huge session titles against the real executable in a private home: an earlier library whose
// `_meta.json` holds a 100 MiB title before the first start is imported with the title cut to its bound
// (the cut named in the import report), and a page's rename to a title of several MiB is shown shortened
// by the list, the sidebar, the session page and its delete dialog. No tab crashes, the home changes
// nowhere else, and the library opens again after a restart. The title field says where what is typed
// or pasted past the bound is cut.

import assert from "node:assert/strict";
import { mkdir, writeFile } from "node:fs/promises";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { eventually, invokeInPage, openBrowser, openConnectedPage, photograph, rows, startBrevanto } from "./harness.mjs";
import { changedEntries, homeListing } from "./home-listing.mjs";

const BOUND = 500;
const HUGE_TITLE = "Quarterly " + "x".repeat(100 * 1024 * 1024);
const RENAMED_CHARACTERS = 3 * 1024 * 1024;
const RENAMED = "Renamed " + "é".repeat(RENAMED_CHARACTERS);
const TITLE_CUT = `A title holds at most ${BOUND} characters: the rest was left out.`;

async function placeLibrary(home) {
  const folder = join(home, "data", "brevanto", "sessions", "legacy-x");
  await mkdir(folder, { recursive: true });
  await writeFile(join(folder, "_meta.json"), JSON.stringify({ title: HUGE_TITLE, created_at: "2024-05-01T10:00:00Z" }));
  const other = join(home, "data", "brevanto", "sessions", "legacy-y");
  await mkdir(other, { recursive: true });
  await writeFile(join(other, "_meta.json"), JSON.stringify({ title: "Weekly sync", created_at: "2024-04-01T10:00:00Z" }));
}

/** A page that fails the test when its tab crashes. */
async function watchedPage(browser, app, crashes) {
  const page = await openConnectedPage(browser, app);
  page.on("crash", () => crashes.push(page.url()));
  return page;
}

/** The shown text of the first session link titled from `start`. */
const shownTitle = (page, start) => page.locator(".session-title", { hasText: start }).first().textContent();

describe("long session titles", () => {
  let app;
  let browser;
  let page;
  let listed;
  const crashes = [];

  before(async () => {
    app = await startBrevanto({}, { prepareHome: placeLibrary });
    browser = await openBrowser();
    page = await watchedPage(browser, app, crashes);
    assert.deepEqual((await invokeInPage(page, "plugin:db|wait_until_ready")).resolved, null);
    listed = await homeListing(app.home);
  });

  after(async () => {
    await browser?.close();
    await app?.stop();
  });

  it("imports a 100 MiB legacy title cut to its bound and names the cut in the report", async () => {
    assert.deepEqual(rows(app, "SELECT id, length(title) AS n, substr(title, 1, 12) AS head FROM sessions WHERE id LIKE 'legacy-%' ORDER BY id"), [
      { id: "legacy-x", n: BOUND, head: "Quarterly xx" },
      { id: "legacy-y", n: 11, head: "Weekly sync" },
    ]);
    const { resolved: report } = await invokeInPage(page, "plugin:db|get_legacy_import_report");
    const item = report.items.find((entry) => entry.sourcePath === "sessions/legacy-x/_meta.json");
    assert.equal(item.status, "partial");
    assert.equal(item.error, `sessions row legacy-x: title cut to its first ${BOUND} characters`);
  });

  it("shows the main page with the imported title shortened", async () => {
    await page.goto(new URL("/app", app.origin).href);
    assert.equal(await shownTitle(page, "Quarterly"), HUGE_TITLE.slice(0, BOUND));
    await page.getByText("Weekly sync").first().waitFor();
    await photograph(page, "long-titles/imported");
  });

  it("shows a title a page renamed to several MiB shortened, on the list, the session page and its delete dialog", async () => {
    // Made in the database: the bridge takes no message of several MiB.
    const renamed = await invokeInPage(page, "plugin:db|execute", {
      sql: `UPDATE main.sessions SET title = 'Renamed ' || replace(hex(zeroblob(${RENAMED_CHARACTERS})), '00', 'é') WHERE id = 'legacy-y'`,
      params: [],
    });
    assert.equal(renamed.refused, undefined, JSON.stringify(renamed));
    const shortened = RENAMED.slice(0, BOUND) + "…";
    await page.reload();
    assert.equal(await shownTitle(page, "Renamed"), shortened);

    await page.locator(".session-title", { hasText: "Renamed" }).first().click();
    const field = page.getByRole("textbox", { name: "Session title" });
    await field.waitFor();
    assert.equal(await field.inputValue(), shortened);
    // Typing past the bound adds nothing, and the field says why.
    await page.goto(new URL("/app/session/legacy-x", app.origin).href);
    await field.click();
    await field.press("End");
    await field.type("more");
    assert.equal(await field.inputValue(), HUGE_TITLE.slice(0, BOUND));
    await page.getByRole("status").filter({ hasText: TITLE_CUT }).waitFor();

    await page.goto(new URL("/app/session/legacy-y", app.origin).href);
    await page.getByRole("button", { name: "Delete…" }).click();
    const heading = page.getByRole("heading", { name: /^Delete “Renamed/ });
    assert.equal(await heading.textContent(), `Delete “${shortened}”?`);
    await photograph(page, "long-titles/delete-dialog");
    await page.keyboard.press("Escape");
    // The sidebar's "Recent" lists both sessions opened, shortened too.
    const recent = page.getByRole("region", { name: "Recent" });
    assert.equal(await recent.getByRole("link", { name: /^Renamed/ }).textContent(), shortened);
    assert.deepEqual(crashes, []);
  });

  it("changes nothing in the home but the renamed session, and opens the library again after a restart", async () => {
    const changes = changedEntries(listed, await homeListing(app.home));
    assert.ok(changes.every((entry) => entry.includes("sessions/legacy-y")), changes.join("\n"));
    await page.close();
    await app.stop({ keepHome: true });
    app = await startBrevanto({}, { home: app.home });
    page = await watchedPage(browser, app, crashes);
    assert.deepEqual((await invokeInPage(page, "plugin:db|wait_until_ready")).resolved, null);
    await page.goto(new URL("/app", app.origin).href);
    assert.equal(await shownTitle(page, "Quarterly"), HUGE_TITLE.slice(0, BOUND));
    assert.equal(await shownTitle(page, "Renamed"), RENAMED.slice(0, BOUND) + "…");
    assert.deepEqual(rows(app, "SELECT COUNT(*) AS n FROM migration_import_runs"), [{ n: 1 }]);
    assert.deepEqual(rows(app, "PRAGMA integrity_check"), [{ integrity_check: "ok" }]);
    assert.deepEqual(crashes, []);
  });

  it("says where a pasted title is cut, keeping the title's other words", async () => {
    await page.goto(new URL("/app", app.origin).href);
    await page.getByRole("button", { name: "New session" }).first().click();
    const field = page.getByRole("textbox", { name: "Session title" });
    await field.fill("Minutes");
    // Pasted before the word: what goes past the bound is cut from the pasted text only.
    await browser.context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: app.origin });
    await page.evaluate((text) => navigator.clipboard.writeText(text), "p".repeat(BOUND));
    await field.press("Home");
    await field.press("Control+V");
    await page.getByRole("status").filter({ hasText: TITLE_CUT }).waitFor();
    assert.equal(await field.inputValue(), "p".repeat(BOUND - "Minutes".length) + "Minutes");
    await photograph(page, "long-titles/pasted-cut");
    // A title within the bound again: the words go.
    await field.press("End");
    await field.press("Backspace");
    await page.getByRole("status").filter({ hasText: TITLE_CUT }).waitFor({ state: "detached" });
    const id = decodeURIComponent(new URL(page.url()).pathname.split("/").pop());
    await eventually(() => rows(app, `SELECT length(title) AS n FROM sessions WHERE id = '${id}'`)[0]?.n === BOUND - 1, "the cut title saved");
  });
});
