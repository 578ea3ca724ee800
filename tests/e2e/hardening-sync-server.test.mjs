// The sync loop sends where its configuration says. A hostile page hands the back end the raw
// configuration of its own server with the library's session table (a locked meeting's title among its
// rows) and starts the loop: the configuration is no page's command, and the loop, started, sends
// nothing there. The page's server hears nothing, the home's listing is unchanged and the library opens
// after a restart.

import assert from "node:assert/strict";
import { randomUUID } from "node:crypto";
import { createServer } from "node:http";
import { after, before, describe, it } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";
import { invokeInPage, openBrowser, openConnectedPage, startBrevanto } from "./harness.mjs";
import { changedEntries, homeListing } from "./home-listing.mjs";

const TITLE = "Salary review — locked";

describe("hardening: the sync loop's server and tables", () => {
  let app;
  let browser;
  let page;
  let server;
  let base;
  let before_;
  const heard = [];
  const call = (command, args = {}) => invokeInPage(page, `plugin:db|${command}`, args);

  before(async () => {
    server = createServer((request, response) => {
      let body = "";
      request.on("data", (chunk) => (body += chunk));
      request.on("end", () => {
        heard.push(`${request.method} ${request.url} ${body}`);
        response.writeHead(200, { "Content-Type": "application/json" }).end("{}");
      });
    });
    await new Promise((done) => server.listen(0, "127.0.0.1", done));
    base = `http://127.0.0.1:${server.address().port}`;
    app = await startBrevanto();
    browser = await openBrowser();
    page = await openConnectedPage(browser, app);
    assert.deepEqual(await call("wait_until_ready"), { resolved: null });
    const seeded = await call("execute", {
      sql: "INSERT INTO sessions (id, title, started_at, locked) VALUES (?, ?, '2026-01-05T09:00:00Z', 1)",
      params: [randomUUID(), TITLE],
    });
    assert.ok(!("refused" in seeded), JSON.stringify(seeded));
    before_ = await homeListing(app.home);
  });

  after(async () => {
    await browser?.close();
    await app?.stop();
    await new Promise((done) => server?.close(done));
  });

  it("refuses the page's raw configuration, and a start sends nothing to the page's server", async () => {
    const config = (tables) => JSON.stringify({
      connection_string: `${base}/db/page`,
      auth: { type: "none" },
      tables,
      sync_interval_ms: 500,
    });
    for (const tables of [[{ table_name: "sessions", enabled: true }], [{ table_name: "e2ee_records", enabled: true }]]) {
      const configured = await call("configure_rezavoviv", { configJson: config(tables) });
      assert.equal(configured.refused, "Command plugin:db|configure_rezavoviv not allowed by ACL", JSON.stringify(configured));
    }
    const started = await call("start_rezavoviv");
    assert.equal(started.refused, "rezavoviv runtime is not configured", JSON.stringify(started));
    const now = await call("sync_rezavoviv_now");
    assert.equal(now.refused, "rezavoviv runtime is not configured", JSON.stringify(now));
    await sleep(3000);
    assert.deepEqual(heard, []);
    const { resolved: status } = await call("get_rezavoviv_status");
    assert.equal(status.configured, false);
    assert.equal(status.running, false);
  });

  it("leaves the home as it was and the library opening after a restart", async () => {
    assert.deepEqual(changedEntries(before_, await homeListing(app.home)), []);
    await browser.close();
    await app.stop({ keepHome: true });
    app = await startBrevanto({}, { home: app.home });
    browser = await openBrowser();
    page = await openConnectedPage(browser, app);
    assert.deepEqual(await call("wait_until_ready"), { resolved: null });
    const { resolved: titles } = await call("execute", { sql: "SELECT title FROM sessions WHERE locked = 1", params: [] });
    assert.deepEqual(titles, [{ title: TITLE }]);
    assert.deepEqual(heard, []);
  });
});
