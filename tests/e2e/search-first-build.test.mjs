// The search page while a library's index is built for the first time, in Chromium against the real
// executable. The library (450 sessions, written while the app is closed, its index removed) is indexed
// in batches of 200; a trigger of the test's own refuses the acknowledgement of one session of the
// second batch, so the build stays at its first two batches until the test drops the trigger (the
// feeding then retries after its poll interval). Meanwhile the page shows the hits so far beside
// "Search is still being prepared", says "Nothing found so far" rather than "No hits" for a word of a
// later batch, and shows that word's session without a new search by the user once the build reaches it.
// A quit during the build does not start it over: the next start takes it up (its log says so) with
// the hits built so far.

import assert from "node:assert/strict";
import { rm } from "node:fs/promises";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { appDb, eventually, invokeInPage, openBrowser, openConnectedPage, photograph, sqliteShell, startBrevanto, watchErrors } from "./harness.mjs";

const SESSIONS = 450;
const id = (i) => `s-${String(i).padStart(3, "0")}`;
// Batch 1 holds s-000 to s-199, batch 2 s-200 to s-399 (refused at s-250), batch 3 the rest.
const EARLY = 10;
const HELD = 250;
const LATE = 420;

function seed(home) {
  const statements = ["BEGIN;"];
  for (let i = 0; i < SESSIONS; i++) {
    const title = i === EARLY ? "Zeppelin review" : i === LATE ? "Walrus planning" : `Standup ${i}`;
    statements.push(`INSERT INTO sessions (id, title, created_at) VALUES ('${id(i)}', '${title}', '2026-03-01T10:00:00.000Z');`);
  }
  statements.push(
    `CREATE TRIGGER test_hold_search_build BEFORE UPDATE OF acknowledged_generation ON search_index_dirty
       WHEN NEW.entity_id = '${id(HELD)}' BEGIN SELECT RAISE(ABORT, 'held by the test'); END;`,
    "COMMIT;",
  );
  sqliteShell(join(home, "data", "brevanto", "app.db"), statements.join("\n"));
}

describe("search during a first build of the index", () => {
  let app;
  let browser;
  let page;
  const pageErrors = [];

  before(async () => {
    // A first start creates app.db; the library is then written with the app closed and the index removed.
    const first = await startBrevanto();
    browser = await openBrowser();
    page = await openConnectedPage(browser, first);
    assert.deepEqual(await invokeInPage(page, "plugin:db|wait_until_ready"), { resolved: null });
    await page.close();
    await first.stop({ keepHome: true });
    await rm(join(first.home, "data", "brevanto", "search_index"), { recursive: true, force: true });
    seed(first.home);

    app = await startBrevanto({}, { home: first.home });
    page = await openConnectedPage(browser, app);
    watchErrors(page, pageErrors);
    // The build has reached the held batch: the first one is acknowledged, the rest wait.
    await eventually(
      () => sqliteShell(appDb(app), "SELECT count(*) FROM search_index_dirty WHERE generation > acknowledged_generation").trim() === String(SESSIONS - 200),
      "the first batch indexed",
      30_000,
    );
  });

  after(async () => {
    await browser?.close();
    await app?.stop();
  });

  it("shows the hits so far and never \"No hits\"", async () => {
    const notice = page.getByText(/^Search is still being prepared: \d+ changes? left\. Some hits may be missing until then\.$/);
    await page.goto(new URL("/app/search?q=zeppelin", app.origin).href);
    await page.locator(".search-hit-title", { hasText: "Zeppelin review" }).waitFor();
    await notice.waitFor();
    await photograph(page, "search/first-build-hits-so-far");

    await page.goto(new URL("/app/search?q=walrus", app.origin).href);
    await page.getByRole("heading", { name: "Nothing found so far" }).waitFor();
    await notice.waitFor();
    assert.equal(await page.getByRole("heading", { name: "No hits" }).count(), 0);
    await photograph(page, "search/first-build-not-yet");
  });

  it("keeps the build's progress across a quit: the next start goes on with it", async () => {
    // The page stays connected through the quit, as a window does.
    await app.stop({ keepHome: true });
    await page.close();
    app = await startBrevanto({}, { home: app.home });
    page = await openConnectedPage(browser, app);
    watchErrors(page, pageErrors);
    await eventually(() => app.stderr.join("").includes("search_index_rebuild_resumed"), "the build taken up again", 30_000);
    assert.doesNotMatch(app.stderr.join(""), /search_index_rebuild_started/);
    const found = await invokeInPage(page, "plugin:search|search", { query: { text: "zeppelin" } });
    assert.deepEqual(found.resolved.hits.map((hit) => hit.id), [id(EARLY)]);
  });

  it("shows a later batch's hit by itself once the build reaches it", async () => {
    const notice = page.getByText(/^Search is still being prepared: \d+ changes? left\. Some hits may be missing until then\.$/);
    await page.goto(new URL("/app/search?q=walrus", app.origin).href);
    await page.getByRole("heading", { name: "Nothing found so far" }).waitFor();

    // The build goes on (at the feeding's next try) and reaches the late session: the page shows it.
    sqliteShell(appDb(app), "DROP TRIGGER test_hold_search_build");
    await page.locator(".search-hit-title", { hasText: "Walrus planning" }).waitFor({ timeout: 120_000 });
    await eventually(async () => (await invokeInPage(page, "plugin:search|search_status")).resolved?.rebuilding === false, "the build finished", 30_000);
    await notice.waitFor({ state: "detached" });
    assert.deepEqual(pageErrors, []);
  });
});
