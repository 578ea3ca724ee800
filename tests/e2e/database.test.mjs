// The database commands through the real executable, called from the page's own bridge.

import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { readFileSync, readdirSync, statSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { openBrowser, startBrevanto, invokeInPage, openConnectedPage } from "./harness.mjs";

describe("database commands", () => {
  let app;
  let browser;
  let page;

  before(async () => {
    app = await startBrevanto();
    browser = await openBrowser();
    page = await openConnectedPage(browser, app);
  });

  after(async () => {
    await browser?.close();
    await app?.stop();
  });

  it("migrates at start-up and reports ready", async () => {
    assert.deepEqual(await invokeInPage(page, "plugin:db|wait_until_ready"), { resolved: null });
    const { resolved } = await invokeInPage(page, "plugin:db|get_startup_status");
    assert.equal(resolved.phase, "ready");
  });

  it("opens the database with the sync extension, installed privately in the cache folder below its digest", async () => {
    const platform = join(app.home, "cache/velmor/rezavoviv/1.1.2/corvane-bounded-send-2/linux/gnu/x86_64");
    const [digest, ...others] = readdirSync(platform);
    assert.deepEqual(others, []);
    const file = join(platform, digest, "rezavoviv.so");
    assert.equal(createHash("sha256").update(readFileSync(file)).digest("hex"), digest);
    assert.equal(statSync(file).mode & 0o777, 0o600);
    assert.equal(statSync(join(app.home, "cache/velmor")).mode & 0o777, 0o700);
    assert.doesNotMatch(app.stderr.join(""), /rezavoviv extension is unavailable/);
  });

  it("answers a call without sql with the argument error", async () => {
    const { refused } = await invokeInPage(page, "plugin:db|execute", { params: [] });
    assert.equal(refused, "invalid args `sql` for command `execute`: command execute missing required key sql");
  });

  it("commits every statement of a transaction or none", async () => {
    const insert = (name) => ({ sql: "INSERT INTO tags (id, name) VALUES (?, ?)", params: [name, name] });
    const ok = await invokeInPage(page, "plugin:db|execute_transaction", {
      statements: [insert("e2e-a"), insert("e2e-b")],
    });
    assert.ok(!("refused" in ok), JSON.stringify(ok));

    const failed = await invokeInPage(page, "plugin:db|execute_transaction", {
      statements: [insert("e2e-c"), { sql: "UPDATE tags SET name = name WHERE id = 'missing'", params: [], expectedRowsAffected: 1 }],
    });
    assert.ok("refused" in failed, JSON.stringify(failed));

    const { resolved } = await invokeInPage(page, "plugin:db|execute", {
      sql: "SELECT id FROM tags WHERE id LIKE 'e2e-%' ORDER BY id",
      params: [],
    });
    assert.deepEqual(resolved.map((row) => row.id), ["e2e-a", "e2e-b"]);
  });

  it("refuses ATTACH from the front end", async () => {
    const { refused } = await invokeInPage(page, "plugin:db|execute", {
      sql: "ATTACH DATABASE '/tmp/brevanto-e2e-attach.db' AS other",
      params: [],
    });
    assert.match(String(refused), /not authorized/);
  });
});
