// The search page and the person and organisation pages in Chromium against the real executable:
// sessions, people and organisations written with plugin:db|execute and indexed by the feeding are
// found by typing in the sidebar's field, with their matches marked, filtered by kind and day, paged on
// scroll and opened; a session's hit is dated as its page dates it; the field is empty off the search
// page; a person's new name is found once the feeding has caught up; a reset projection shows the
// "being prepared" notice. Each screen is photographed.

import assert from "node:assert/strict";
import { mkdir, writeFile } from "node:fs/promises";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { eventually, invokeInPage, openBrowser, openConnectedPage, photograph, rows, startBrevanto, startWithConnectedPage, watchErrors } from "./harness.mjs";

const doc = (text) => JSON.stringify({ type: "doc", content: [{ type: "paragraph", content: [{ type: "text", text }] }] });

const SEED = [
  ["INSERT INTO organizations (id, name, created_at) VALUES (?, ?, ?)", ["o-acme", "Acme Roadworks", "2026-03-05T10:00:00.000Z"]],
  ["INSERT INTO humans (id, name, email, job_title, organization_id, created_at) VALUES (?, ?, ?, ?, ?, ?)",
    ["h-ana", "Ana Roadmapper", "ana@example.com", "Planner", "o-acme", "2026-03-04T10:00:00.000Z"]],
  ["INSERT INTO humans (id, name, email, organization_id, created_at) VALUES (?, ?, ?, ?, ?)",
    ["h-bo", "Bo Lindqvist", "bo@example.com", "o-acme", "2026-03-04T11:00:00.000Z"]],
  ["INSERT INTO sessions (id, title, created_at) VALUES (?, ?, ?)", ["s-roadmap", "Roadmap review", "2026-03-01T10:00:00.000Z"]],
  ["INSERT INTO sessions (id, title, created_at) VALUES (?, ?, ?)", ["s-budget", "Budget <b>draft</b>", "2026-03-03T10:00:00.000Z"]],
  ["INSERT INTO session_documents (id, session_id, body_format, body) VALUES (?, ?, 'prosemirror_json', ?)",
    ["d1", "s-roadmap", doc("We planned the roadmap for the café launch")]],
  // Generated notes are stored as Markdown.
  ["INSERT INTO sessions (id, title, created_at) VALUES (?, ?, ?)", ["s-quarter", "Quarter kickoff", "2026-03-02T10:00:00.000Z"]],
  ["INSERT INTO session_documents (id, session_id, kind, body_format, body) VALUES (?, ?, 'summary', 'markdown', ?)",
    ["d2", "s-quarter", "## Summary\n\n- We agreed on the **quarterly plan** for [the launch](https://x.example/launch)\n- _Next_: `budget`"]],
  ["INSERT INTO transcripts (id, session_id, words_json) VALUES (?, ?, ?)",
    ["t1", "s-budget", JSON.stringify([{ text: " the" }, { text: " roadmap" }, { text: " numbers" }])]],
  ["INSERT INTO session_participants (id, session_id, human_id, source, created_at) VALUES (?, ?, ?, 'manual', ?)",
    ["p1", "s-roadmap", "h-ana", "2026-03-01T10:00:00.000Z"]],
  ["INSERT INTO session_participants (id, session_id, human_id, source, created_at) VALUES (?, ?, ?, 'manual', ?)",
    ["p2", "s-budget", "h-ana", "2026-03-03T10:00:00.000Z"]],
  ["INSERT INTO session_participants (id, session_id, human_id, source, created_at) VALUES (?, ?, ?, 'excluded', ?)",
    ["p3", "s-budget", "h-bo", "2026-03-03T10:00:00.000Z"]],
];

// 45 sessions sharing one word, for the pages of hits.
const MANY = Array.from({ length: 45 }, (_, i) => [
  "INSERT INTO sessions (id, title, created_at) VALUES (?, ?, ?)",
  [`s-zeppelin-${i}`, `Zeppelin standup ${i}`, `2026-02-${String((i % 27) + 1).padStart(2, "0")}T09:00:00.000Z`],
]);

describe("search and people pages", () => {
  let app;
  let page;
  let close;
  const pageErrors = [];
  const status = async () => (await invokeInPage(page, "plugin:search|search_status")).resolved;
  const indexed = () =>
    eventually(async () => {
      const now = await status();
      return now.available && !now.rebuilding && now.pending === 0;
    }, "an indexed queue", 20_000);
  const field = () => page.getByRole("searchbox", { name: "Search sessions, people and organisations" });
  const group = (name) => page.getByRole("region", { name });

  before(async () => {
    ({ app, page, close } = await startWithConnectedPage());
    watchErrors(page, pageErrors);
    assert.deepEqual(await invokeInPage(page, "plugin:db|wait_until_ready"), { resolved: null });
    for (const [sql, params] of [...SEED, ...MANY]) {
      const answer = await invokeInPage(page, "plugin:db|execute", { sql, params });
      assert.ok("resolved" in answer, `${sql}: ${JSON.stringify(answer)}`);
    }
    await indexed();
  });

  after(async () => {
    await close?.();
  });

  it("finds what is typed in the sidebar, grouped and marked, filters it and opens a hit", async () => {
    await page.goto(new URL("/app/search", app.origin).href);
    await page.getByText("Search your sessions, people and organisations").waitFor();
    await photograph(page, "search/empty");
    await field().pressSequentially("road", { delay: 20 });
    await page.waitForURL(/\/app\/search\?q=road$/);
    await group("Sessions").waitFor();
    assert.deepEqual(await group("Sessions").locator(".search-hit-title").allTextContents(), ["Roadmap review", "Budget <b>draft</b>"]);
    assert.deepEqual(await group("People").locator(".search-hit-title").allTextContents(), ["Ana Roadmapper"]);
    assert.deepEqual(await group("Organisations").locator(".search-hit-title").allTextContents(), ["Acme Roadworks"]);
    assert.deepEqual(await group("Sessions").locator("mark").allTextContents(), ["Roadmap", "roadmap", "roadmap"]);
    // The excerpt of the transcript, and a title with markup shown as its text.
    assert.match(await group("Sessions").locator(".search-hit-excerpt").nth(1).textContent(), /the\s+roadmap\s+numbers/);
    assert.equal(await page.locator(".search-hit b").count(), 0);
    await photograph(page, "search/hits");

    // Kinds: only people; then a day range that holds only the budget session (the last day included).
    await page.getByRole("checkbox", { name: "People" }).check();
    await page.waitForURL(/types=human/);
    await eventually(async () => (await group("Sessions").count()) === 0, "only people shown");
    assert.deepEqual(await page.locator(".search-hit-title").allTextContents(), ["Ana Roadmapper"]);
    await page.getByRole("checkbox", { name: "People" }).uncheck();
    await page.getByLabel("From").fill("2026-03-02");
    await page.getByLabel("To").fill("2026-03-03");
    await page.waitForURL(/from=2026-03-02&to=2026-03-03/);
    await eventually(async () => (await page.locator(".search-hit-title").allTextContents()).join("|") === "Budget <b>draft</b>", "the range's hit");
    await page.getByRole("button", { name: "Clear filters" }).click();
    await eventually(async () => (await page.locator(".search-hit").count()) === 4, "every hit again");

    // The keyboard: down from the field to the first hit, down again, Enter opens it.
    await field().focus();
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("ArrowDown");
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("href")), "/app/session/s-budget");
    await page.keyboard.press("Enter");
    await page.waitForURL(/\/app\/session\/s-budget$/);
    await page.getByLabel("Session title").waitFor();

    // A click on a person opens the person's page.
    await page.goBack();
    await group("People").getByRole("link").click();
    await page.waitForURL(/\/app\/person\/h-ana$/);
    await page.getByRole("heading", { name: "Ana Roadmapper" }).waitFor();
    assert.deepEqual(pageErrors, []);
  });

  it("shows the excerpt of a generated note as text, with its match marked", async () => {
    await page.goto(new URL("/app/search?q=quarterly", app.origin).href);
    const hit = page.locator(".search-hit", { hasText: "Quarter kickoff" });
    await hit.waitFor();
    const excerpt = await hit.locator(".search-hit-excerpt").textContent();
    assert.match(excerpt, /Summary We agreed on the quarterly plan for the launch/);
    assert.doesNotMatch(excerpt, /##|\*\*|\]\(|`/);
    assert.deepEqual(await hit.locator(".search-hit-excerpt mark").allTextContents(), ["quarterly"]);
    await photograph(page, "search/markdown-excerpt");
    assert.deepEqual(pageErrors, []);
  });

  it("dates a session's hit as its page does, by when it took place, and empties the field once search is left", async () => {
    // As an import dates a session: made today, for a recording of last November.
    const answer = await invokeInPage(page, "plugin:db|execute", {
      sql: "INSERT INTO sessions (id, title, started_at, ended_at) VALUES ('s-imported', 'Kiwi retrospective', '2025-11-03T09:30:00.000Z', '2025-11-03T10:00:00.000Z')",
      params: [],
    });
    assert.ok("resolved" in answer, JSON.stringify(answer));
    await indexed();
    await page.goto(new URL("/app", app.origin).href);
    await field().pressSequentially("kiwi", { delay: 20 });
    const hit = page.locator(".search-hit", { hasText: "Kiwi retrospective" });
    await hit.waitFor();
    const listed = await hit.locator(".search-hit-date").textContent();
    await photograph(page, "search/session-date");
    await hit.click();
    await page.waitForURL(/\/app\/session\/s-imported$/);
    assert.equal(await page.locator(".session-when").textContent(), listed);
    assert.match(listed, /2025|Nov/);
    // Off the search page the field holds no query of a search no longer shown; back, it shows it again.
    assert.equal(await field().inputValue(), "");
    await page.goBack();
    await page.waitForURL(/\/app\/search\?q=kiwi$/);
    assert.equal(await field().inputValue(), "kiwi");
    await page.getByRole("link", { name: "Settings" }).click();
    await page.waitForURL(/\/app\/settings/);
    assert.equal(await field().inputValue(), "");
    assert.deepEqual(pageErrors, []);
  });

  it("shows nothing found, and loads more hits on scroll", async () => {
    await page.goto(new URL("/app/search?q=kangaroo", app.origin).href);
    await page.getByRole("heading", { name: "No hits" }).waitFor();
    await page.getByText("Nothing matches “kangaroo”. Try other or fewer words.").waitFor();
    await photograph(page, "search/no-hits");

    await page.goto(new URL("/app/search?q=zeppelin", app.origin).href);
    await eventually(async () => (await page.locator(".search-hit").count()) === 20, "the first page");
    const scrollDown = () => page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight));
    await scrollDown();
    await eventually(async () => (await page.locator(".search-hit").count()) >= 40, "the second page on scroll");
    await scrollDown();
    await eventually(async () => (await page.locator(".search-hit").count()) === 45, "the last page");
    assert.equal(await page.getByRole("button", { name: "Show more hits" }).count(), 0);
    const titles = await page.locator(".search-hit-title").allTextContents();
    assert.equal(new Set(titles).size, 45);
    assert.deepEqual(pageErrors, []);
  });

  it("edits a person, finds the new name once indexed, and lists their sessions newest first", async () => {
    await page.goto(new URL("/app/person/h-ana", app.origin).href);
    await page.getByRole("heading", { name: "Ana Roadmapper" }).waitFor();
    // Sessions of a live, not excluded participation, newest first.
    assert.deepEqual(await page.getByRole("region", { name: "Sessions" }).locator(".session-title").allTextContents(), [
      "Budget <b>draft</b>",
      "Roadmap review",
    ]);
    const before = rows(app, "SELECT updated_at FROM humans WHERE id = 'h-ana'")[0].updated_at;
    const name = page.getByLabel("Name", { exact: true });
    await name.fill("Ana Quillfeather");
    await name.press("Enter");
    await page.getByText("Saved.").first().waitFor();
    await page.getByRole("heading", { name: "Ana Quillfeather" }).waitFor();
    await page.getByLabel("Job title").fill("Head of planning");
    await page.getByLabel("Job title").blur();
    await page.getByLabel("Organisation", { exact: true }).fill("Quill & Co");
    await page.getByLabel("Organisation", { exact: true }).press("Enter");
    await page.getByRole("link", { name: "Open Quill & Co" }).waitFor();
    const [person] = rows(app, "SELECT h.name, h.job_title, o.name AS organization, h.updated_at FROM humans h JOIN organizations o ON o.id = h.organization_id WHERE h.id = 'h-ana'");
    assert.deepEqual([person.name, person.job_title, person.organization], ["Ana Quillfeather", "Head of planning", "Quill & Co"]);
    assert.ok(person.updated_at > before, `${person.updated_at} after ${before}`);
    // A person needs a name: an empty one is refused and the stored one shown again.
    await name.fill("  ");
    await name.blur();
    await page.getByText("A person needs a name.").waitFor();
    assert.equal(await name.inputValue(), "Ana Quillfeather");
    await photograph(page, "people/person");

    await indexed();
    await field().fill("quillfea");
    await group("People").getByText("Ana Quillfeather").waitFor();
    assert.deepEqual(await group("People").locator("mark").allTextContents(), ["Quillfeather"]);

    // The organisation's page: its people, and its name edited.
    await page.goto(new URL("/app/organization/o-acme", app.origin).href);
    await page.getByRole("heading", { name: "Acme Roadworks" }).waitFor();
    assert.deepEqual(await page.locator(".session-title").allTextContents(), ["Bo Lindqvist"]);
    await page.getByLabel("Name", { exact: true }).fill("Acme Roadworks Ltd");
    await page.getByLabel("Name", { exact: true }).press("Enter");
    await page.getByRole("heading", { name: "Acme Roadworks Ltd" }).waitFor();
    assert.equal(rows(app, "SELECT name FROM organizations WHERE id = 'o-acme'")[0].name, "Acme Roadworks Ltd");
    await photograph(page, "people/organization");
    await page.getByRole("link", { name: "Bo Lindqvist" }).click();
    await page.getByRole("heading", { name: "Bo Lindqvist" }).waitFor();
    await page.getByText("No sessions yet. Add this person as a participant on a session's page.").waitFor();
    assert.deepEqual(pageErrors, []);
  });

  it("says the index is being prepared after its projection version was reset", async () => {
    rows(app, "UPDATE search_index_state SET projection_version = 0");
    await page.goto(new URL("/app/search?q=roadmap", app.origin).href);
    await page.getByText(/^Search is still being prepared(: \d+ changes? left\.|\.) Some hits may be missing until then\.$/).waitFor();
    await photograph(page, "search/preparing");
    assert.deepEqual(pageErrors, []);
  });
});

describe("search without an index", () => {
  it("says search is unavailable with the back end's text, and the pages still work", async () => {
    // A file where the index's folder belongs: the index cannot be opened, the app starts without it.
    const app = await startBrevanto({}, {
      prepareHome: async (home) => {
        await mkdir(join(home, "data", "brevanto"), { recursive: true, mode: 0o700 });
        await writeFile(join(home, "data", "brevanto", "search_index"), "not a folder");
      },
    });
    const browser = await openBrowser();
    try {
      const page = await openConnectedPage(browser, app);
      const pageErrors = [];
      watchErrors(page, pageErrors);
      await page.goto(new URL("/app/search", app.origin).href);
      await page.getByText("Search is unavailable: the search index could not be opened. Restart Brevanto to try again; the log says why.").waitFor();
      await page.getByRole("searchbox", { name: "Search sessions, people and organisations" }).fill("roadmap");
      await page.getByText("Search is unavailable: search index is not available. Restart Brevanto to try again; its log says more.").waitFor();
      await photograph(page, "search/unavailable");
      // Console errors: none from the page itself (a refused command is not one).
      assert.deepEqual(pageErrors, []);
    } finally {
      await browser.close();
      await app.stop();
    }
  });
});
