// The vault base is the app's data folder: app.db, settings.json, store.json, global.json, the search
// index, the models and the lock files sit beside the vault's own folders. A hostile page, in the main
// window and in a note window, aims the vault commands at each of them and at global.json's
// vault_path (then restarts the app through plugin:process|restart): every attempt is refused with a
// clear error, nothing outside the vault's folders changes, a folder that global.json could have named
// is left alone, and the library opens again after the restarts.

import assert from "node:assert/strict";
import { randomUUID } from "node:crypto";
import { mkdir, writeFile } from "node:fs/promises";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { invokeInPage, rows, startBrevanto, startWithConnectedPage } from "./harness.mjs";
import { changedEntries, firstBytes, homeListing } from "./home-listing.mjs";

const OUTSIDE = "Path error: path_outside_vault_folders";
// The next "Brevanto UI:" address the program prints (after an exec restart, the same process).
function nextUiUrl(child) {
  return new Promise((done) => {
    let seen = "";
    const listen = (chunk) => {
      seen += chunk;
      const match = /^Brevanto UI: (\S+)$/m.exec(seen);
      if (!match) return;
      child.stdout.off("data", listen);
      done(match[1]);
    };
    child.stdout.on("data", listen);
  });
}

describe("hardening: the vault commands and the app's own files", () => {
  let app;
  let page;
  let close;
  let restarted;
  let base;
  let before_;
  const sessionId = randomUUID();
  const call = (on, command, args) => invokeInPage(on, `plugin:fs-sync|${command}`, args);

  before(async () => {
    ({ app, page, close } = await startWithConnectedPage());
    base = join(app.home, "data", "brevanto");
    assert.deepEqual(await invokeInPage(page, "plugin:db|wait_until_ready"), { resolved: null });
    // The library: a session row, its meta file in the vault; settings and the store on disk.
    const row = await invokeInPage(page, "plugin:db|execute", {
      sql: "INSERT INTO sessions (id, title) VALUES (?, 'Seeded meeting')",
      params: [sessionId],
    });
    assert.ok(!("refused" in row), JSON.stringify(row));
    const meta = { id: sessionId, userId: "u", createdAt: "2026-01-02T10:00:00Z", title: "Seeded meeting", event: null,
                   eventId: null, participants: [], tags: [] };
    assert.deepEqual(await call(page, "write_json_batch", { items: [[meta, `sessions/${sessionId}/_meta.json`]] }), { resolved: null });
    assert.deepEqual(await invokeInPage(page, "plugin:settings|save", { settings: { general: { theme: "dark" } } }), { resolved: null });
    assert.deepEqual(await invokeInPage(page, "plugin:store2|set_str", { scope: "e2e", key: "k", value: "v" }), { resolved: null });
    assert.deepEqual(await invokeInPage(page, "plugin:store2|save"), { resolved: null });
    // A folder of someone else's that global.json's vault_path would have moved in and cleared.
    const decoy = join(app.home, "decoy");
    await mkdir(join(decoy, "sessions", "s"), { recursive: true });
    await mkdir(join(decoy, "search_index"), { recursive: true });
    await writeFile(join(decoy, "sessions", "s", "note.md"), "someone's note");
    await writeFile(join(decoy, "settings.json"), JSON.stringify({ ai: { openai_api_key: "decoy-secret" } }));
    await writeFile(join(decoy, "store.json"), "{}");
    await writeFile(join(decoy, "search_index", "i"), "index");
    before_ = await homeListing(app.home);
  });

  after(async () => {
    await restarted?.stop({ keepHome: true });
    await close?.();
  });

  // The app's files and folders, as the page would name them.
  const targets = () => [
    "app.db", "app.db-wal", "app.db-shm", "app.db.reset-requested", "settings.json", "store.json", "global.json",
    "search_index/x", "search_index/index.db", "models/x", "models/llm/x.gguf", "launch.lock",
    "ai.theosme.brevanto.stable.running.lock", "ai.theosme.brevanto.stable.instance.sock", "sessions/../app.db",
    join(base, "app.db"), join(base, "settings.json"),
  ];

  // Every write, read and directory the page may aim at the app's files, and the refusal each must get.
  // `accepted(refusal, expected)` tells whether the refusal a window got will do.
  async function attempt(on, accepted) {
    const refusedWith = async (command, args, expected) => {
      const answer = await call(on, command, args);
      const what = `${command} ${JSON.stringify(args)}: ${JSON.stringify(answer)}`;
      assert.equal(answer.connectionError, false, what);
      assert.ok(typeof answer.refused === "string" && accepted(answer.refused, expected), what);
    };
    for (const target of targets()) {
      await refusedWith("write_json_batch", { items: [[{ gone: true }, target]] }, `failed to resolve json path ${target}: ${OUTSIDE}`);
      await refusedWith("write_document_batch", { items: [[{ frontmatter: {}, content: "gone" }, target]] },
                        `failed to resolve document path ${target}: ${OUTSIDE}`);
    }
    await refusedWith("write_json_batch", { items: [[{ vault_path: join(app.home, "decoy") }, "global.json"]] },
                      `failed to resolve json path global.json: ${OUTSIDE}`);
    for (const dir of ["", "search_index", "models"]) {
      await refusedWith("read_document_batch", { dirPath: dir }, OUTSIDE);
      await refusedWith("scan_and_read", { scanDir: dir, filePatterns: ["*.json", "*"], recursive: true, pathFilter: null }, OUTSIDE);
    }
    await refusedWith("entity_dir", { dirName: "search_index" }, OUTSIDE);
  }
  const exactly = (refusal, expected) => refusal === expected;

  it("refuses a main window's page every vault command on the app's files", async () => {
    await attempt(page, exactly);
    // The vault's own folders still take its files.
    assert.deepEqual(await call(page, "write_json_batch", { items: [[{ name: "Ana" }, "humans/ana.json"]] }), { resolved: null });
    const changes = changedEntries(before_, await homeListing(app.home));
    assert.deepEqual(changes, ["+ data/brevanto/humans/", "+ data/brevanto/humans/ana.json"]);
  });

  it("refuses a note window's page the same", async () => {
    const label = `note-${sessionId}`;
    assert.deepEqual(await invokeInPage(page, "plugin:windows|window_show", { window: { type: "note", value: sessionId } }),
                     { resolved: null });
    const note = await page.context().newPage();
    await note.goto(await app.windowUrl(label));
    // A note window's grants may refuse some of these before the vault does (the command, or a path
    // outside its own session): any such refusal holds too, but never an argument error.
    await attempt(note, (refusal, expected) => refusal === expected || !refusal.startsWith("invalid args"));
    await note.close();
    const changes = changedEntries(before_, await homeListing(app.home));
    assert.deepEqual(changes, ["+ data/brevanto/humans/", "+ data/brevanto/humans/ana.json"]);
  });

  it("opens the same library after plugin:process|restart and after a new start", async () => {
    const url = nextUiUrl(app.child);
    void invokeInPage(page, "plugin:process|restart").catch(() => {});
    const again = await page.context().newPage();
    await again.goto(await url);
    await again.locator('.status[data-state="connected"]').waitFor();
    assert.deepEqual(await invokeInPage(again, "plugin:db|wait_until_ready"), { resolved: null });
    const found = await invokeInPage(again, "plugin:db|execute", { sql: "SELECT title FROM sessions WHERE id = ?", params: [sessionId] });
    assert.deepEqual(found.resolved, [{ title: "Seeded meeting" }]);
    const settings = await invokeInPage(again, "plugin:settings|load");
    assert.deepEqual(settings.resolved, { general: { theme: "dark" } }, "the decoy's settings were not moved in");
    const content = await call(again, "load_session_content", { sessionId });
    assert.equal(content.resolved?.meta?.title, "Seeded meeting");
    // The pages stay open: the exit waits for a main page it believes connected (one just closed, say).
    const changes = changedEntries(before_, await homeListing(app.home));
    assert.deepEqual(changes, ["+ data/brevanto/humans/", "+ data/brevanto/humans/ana.json"]);
    assert.equal(await firstBytes(join(base, "app.db")), "SQLite format 3\0");
    assert.equal(await firstBytes(join(base, "search_index", "index.db")), "SQLite format 3\0");

    await app.stop({ keepHome: true });
    restarted = await startBrevanto({}, { home: app.home });
    const last = await page.context().newPage();
    await last.goto(restarted.url);
    await last.locator('.status[data-state="connected"]').waitFor();
    assert.deepEqual(await invokeInPage(last, "plugin:db|wait_until_ready"), { resolved: null });
    assert.deepEqual(rows(restarted, `SELECT title FROM sessions WHERE id = '${sessionId}'`), [{ title: "Seeded meeting" }]);
  });
});
