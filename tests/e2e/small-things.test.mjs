// Smaller things a user meets, against the real executable: "Generate notes" on a session with no
// transcript and no notes says there is nothing to summarise and asks no model; a title the model
// answers in Markdown becomes plain text; an attachment synced from another computer (its row here,
// its file kept there) says it stays on the computer it was added on; `brevanto --version` and `--help`
// print and exit without starting anything; a page not found leads back to the sessions; a long title
// in the sidebar ends in an ellipsis; the session header keeps "Delete…" with its other actions.

import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { mkdtemp, readdir, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { promisify } from "node:util";
import { after, before, describe, it } from "node:test";
import { startFakeLlm } from "./fake-llm.mjs";
import { eventually, invokeInPage, photograph, rows, saveSettingsAsUser, startWithConnectedPage, watchErrors } from "./harness.mjs";

const executable = process.env.BREVANTO_EXECUTABLE ?? new URL("../../build/apps/desktop/brevanto", import.meta.url).pathname;
const EMPTY = "e0e0e0e0-1111-4222-8333-444455556666";
const FILLED = "f1f1f1f1-1111-4222-8333-444455556666";
const SYNCED = "a5a5a5a5-1111-4222-8333-444455556666";

describe("smaller things in the browser", () => {
  let llm;
  let app;
  let page;
  let close;
  const pageErrors = [];
  const db = async (sql, params = []) => {
    const answer = await invokeInPage(page, "plugin:db|execute", { sql, params });
    assert.ok(!("refused" in answer), `${sql}: ${JSON.stringify(answer)}`);
  };

  before(async () => {
    llm = await startFakeLlm();
    ({ app, page, close } = await startWithConnectedPage());
    watchErrors(page, pageErrors);
    const loaded = (await invokeInPage(page, "plugin:settings|load")).resolved;
    const ai = { ...loaded.ai, current_llm_provider: "openai", current_llm_model: "fake-large", llm_base_urls: { openai: llm.url } };
    await saveSettingsAsUser(page, app, { ...loaded, ai });
    await invokeInPage(page, "plugin:store2|set_secret", { scope: "llm", key: "openai", value: "sk-small-things" });
    const words = [{ id: "sw1", text: "Launch", start_ms: 0, end_ms: 300, channel: 0 }, { id: "sw2", text: "Friday.", start_ms: 400, end_ms: 800, channel: 0 }];
    await db("INSERT INTO sessions (id, kind, title, started_at) VALUES (?, 'meeting', 'Empty so far', strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))", [EMPTY]);
    await db("INSERT INTO sessions (id, kind, title, started_at) VALUES (?, 'meeting', '', strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))", [FILLED]);
    await db("INSERT INTO transcripts (id, session_id, provider, started_at_ms, words_json) VALUES ('st1', ?, 'deepgram', 0, ?)", [FILLED, JSON.stringify(words)]);
    // A row sync brought from another computer: the file stays in that computer's vault.
    await db("INSERT INTO sessions (id, kind, title, started_at) VALUES (?, 'meeting', 'Synced', strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))", [SYNCED]);
    await db(
      "INSERT INTO session_attachments (id, session_id, filename, relative_path, content_type, size_bytes, storage_kind, cloud_sync_enabled) VALUES ('sa1', ?, 'whiteboard.png', 'attachments/whiteboard.png', 'image/png', 2048, 'local_file', 0)",
      [SYNCED],
    );
  });

  after(async () => {
    await close?.();
    await llm?.close();
  });

  it("says there is nothing to summarise in a session without a transcript or notes, and asks no model", async () => {
    await page.goto(new URL(`/app/session/${EMPTY}`, app.origin).href);
    await page.getByRole("button", { name: "Generate notes" }).click();
    await page
      .getByRole("alert")
      .getByText("There is nothing to summarise yet: this session has no transcript and no notes. Record the meeting or type notes, then generate again.")
      .waitFor();
    await photograph(page, "small-things/nothing-to-summarise");
    assert.equal(llm.prompts().length, 0);
  });

  it("takes a title answered in Markdown as plain text", async () => {
    await page.goto(new URL(`/app/session/${FILLED}`, app.origin).href);
    llm.script({ chunks: ["# Decisions\n- Launch on Friday\n"] }, { chunks: ["# **Launch** _planning_\n"] });
    await page.getByRole("button", { name: "Generate notes" }).click();
    await page.getByRole("heading", { name: "Decisions" }).waitFor();
    await eventually(() => rows(app, `SELECT title FROM sessions WHERE id = '${FILLED}'`)[0]?.title === "Launch planning", "the plain title");
    await photograph(page, "small-things/plain-title");
  });

  it("leads back from a page not found", async () => {
    await page.goto(new URL("/nowhere/at-all", app.origin).href);
    await page.getByRole("heading", { name: "Page not found" }).waitFor();
    await page.getByText("There is no page at /nowhere/at-all.").waitFor();
    await photograph(page, "small-things/page-not-found");
    await page.getByRole("link", { name: "Back to your sessions" }).click();
    await page.waitForURL(new URL("/app", app.origin).href);
    await page.getByRole("button", { name: "New session" }).first().waitFor();
    assert.deepEqual(pageErrors, []);
  });

  const LONG = "c0c0c0c0-1111-4222-8333-444455556666";
  const title = "Quarterly planning with the regional sales leads and the whole product organisation";

  it("cuts a long title at the sidebar's edge with an ellipsis", async () => {
    await db("INSERT INTO sessions (id, kind, title, started_at) VALUES (?, 'meeting', ?, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))", [LONG, title]);
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.goto(new URL(`/app/session/${LONG}`, app.origin).href);
    const recent = page.getByRole("region", { name: "Recent" }).getByRole("link", { name: title });
    await recent.waitFor();
    // The browser draws "…" where the box that holds the text (not a flex box, which cuts none) hides
    // the rest of it on its one line.
    const cut = await recent.evaluate((link) => {
      const walker = document.createTreeWalker(link, NodeFilter.SHOW_TEXT);
      const holder = walker.nextNode().parentElement;
      const style = getComputedStyle(holder);
      const sidebar = document.querySelector(".sidebar").getBoundingClientRect();
      return {
        display: style.display,
        textOverflow: style.textOverflow,
        overflowX: style.overflowX,
        whiteSpace: style.whiteSpace,
        hidesText: holder.scrollWidth > holder.clientWidth,
        inside: holder.getBoundingClientRect().right <= sidebar.right,
      };
    });
    assert.ok(!/flex|grid/.test(cut.display), JSON.stringify(cut));
    assert.deepEqual({ ...cut, display: undefined }, { display: undefined, textOverflow: "ellipsis", overflowX: "hidden", whiteSpace: "nowrap", hidesText: true, inside: true });
    await photograph(page, "small-things/long-title");
    assert.deepEqual(pageErrors, []);
  });

  it("keeps \"Delete…\" with the session header's other actions, right of the date", async () => {
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.goto(new URL(`/app/session/${LONG}`, app.origin).href);
    const box = async (locator) => locator.boundingBox();
    const header = page.locator(".session-header");
    const [when, lock, remove] = await Promise.all([box(header.locator(".session-when")), box(header.getByRole("button", { name: "Lock note" })), box(header.getByRole("button", { name: "Delete…" }))]);
    assert.ok(Math.abs(lock.y + lock.height / 2 - (remove.y + remove.height / 2)) < 4, "on one line");
    const gap = remove.x - (lock.x + lock.width);
    assert.ok(gap >= 0 && gap <= 16, `Delete… ${gap} px right of Lock note`);
    assert.ok(when.x + when.width < lock.x, "the date before the actions");
    await photograph(page, "small-things/session-header");
    assert.deepEqual(pageErrors, []);
  });

  it("says an attachment synced from another computer stays on the computer it was added on", async () => {
    await page.goto(new URL(`/app/session/${SYNCED}`, app.origin).href);
    await page.getByText("Not on this computer: attachments stay on the computer they were added on.").waitFor();
    await photograph(page, "small-things/attachment-elsewhere");
    assert.deepEqual(pageErrors, []);
  });
});

describe("the command line", () => {
  const run = promisify(execFile);

  for (const [option, expected] of [
    ["--version", /^Brevanto \d+\.\d+\.\d+\S*\n$/],
    ["-V", /^Brevanto \d+\.\d+\.\d+\S*\n$/],
    ["--help", /^Brevanto \S+: records meetings[^\n]*\n\nUsage: brevanto \[option\] \[link\]\n[\s\S]*--version[\s\S]*--help/],
  ]) {
    it(`${option} prints and exits without starting the app`, async () => {
      const home = await mkdtemp(join(tmpdir(), "brevanto-e2e-cli-"));
      const env = { PATH: process.env.PATH, HOME: home, XDG_DATA_HOME: join(home, "data"), XDG_CONFIG_HOME: join(home, "config"), XDG_CACHE_HOME: join(home, "cache"), BREVANTO_HEADLESS: "1" };
      try {
        const { stdout, stderr } = await run(executable, [option], { env, timeout: 10_000 });
        assert.match(stdout, expected);
        assert.equal(stderr, "");
        assert.deepEqual(await readdir(home), [], "nothing written to the home");
      } finally {
        await rm(home, { recursive: true, force: true });
      }
    });
  }
});
