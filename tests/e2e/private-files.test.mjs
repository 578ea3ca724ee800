// The user's data is theirs alone: every directory the app makes under the data directory is 0700 and
// every file it writes there 0600 (app.db and its -wal/-shm, the search index, settings, store, logs),
// whatever the umask it was started with.

import assert from "node:assert/strict";
import { lstat, readdir } from "node:fs/promises";
import { join, relative } from "node:path";
import { after, describe, it } from "node:test";
import { openBrowser, openConnectedPage, startBrevanto, invokeInPage } from "./harness.mjs";

// Paths under `home`'s data directory whose mode is not 0700 (directories) or 0600 (files), and the
// names found.
async function openModes(home) {
  const data = join(home, "data");
  const paths = [data, ...(await walk(data))];
  const open = [];
  for (const path of paths) {
    const stat = await lstat(path);
    const mode = stat.mode & 0o777;
    const wanted = stat.isDirectory() ? 0o700 : 0o600;
    if (mode !== wanted) open.push(`${relative(home, path)} ${mode.toString(8)}`);
  }
  return { open, names: paths.map((path) => relative(data, path)) };
}

async function walk(dir) {
  const found = [];
  for (const entry of await readdir(dir, { withFileTypes: true })) {
    const path = join(dir, entry.name);
    found.push(path);
    if (entry.isDirectory()) found.push(...(await walk(path)));
  }
  return found;
}

describe("private files", () => {
  let app;
  let browser;

  after(async () => {
    await browser?.close();
    await app?.stop();
  });

  it("creates the data directories 0700 and its files 0600", async () => {
    const previous = process.umask(0o022);
    try {
      app = await startBrevanto();
    } finally {
      process.umask(previous);
    }
    browser = await openBrowser();
    const page = await openConnectedPage(browser, app);
    assert.deepEqual(await invokeInPage(page, "plugin:db|wait_until_ready"), { resolved: null });

    // Something in each file: a row (app.db, -wal, the search index feeding), settings, the store, a log line.
    const write = await invokeInPage(page, "plugin:db|execute", {
      sql: "INSERT INTO sessions (id, title) VALUES ('private', 'Private meeting')",
      params: [],
    });
    assert.ok(!("refused" in write), JSON.stringify(write));
    const settings = await invokeInPage(page, "plugin:settings|load");
    assert.ok("resolved" in settings, JSON.stringify(settings));
    assert.ok(!("refused" in (await invokeInPage(page, "plugin:settings|save", { settings: settings.resolved }))));
    assert.ok(!("refused" in (await invokeInPage(page, "plugin:store2|set_str", { scope: "e2e", key: "k", value: "v" }))));
    assert.ok(!("refused" in (await invokeInPage(page, "plugin:store2|save"))));
    await page.evaluate(() => console.error("[rezavoviv] private files check"));

    const running = await openModes(app.home);
    assert.ok(running.names.includes("brevanto/app.db-wal"), running.names.join(", "));
    assert.deepEqual(running.open, []);

    app.child.kill("SIGTERM");
    assert.deepEqual(await app.exited, { code: 0, signal: null }, app.stderr.join(""));

    const { open, names } = await openModes(app.home);
    for (const expected of ["brevanto/app.db", "brevanto/settings.json", "brevanto/store.json"])
      assert.ok(names.includes(expected), `${expected} among ${names.join(", ")}`);
    assert.ok(names.some((name) => name.startsWith("brevanto/search_index/")), names.join(", "));
    assert.ok(names.some((name) => name.endsWith("logs/app.log")), names.join(", "));
    assert.deepEqual(open, []);
  });
});
