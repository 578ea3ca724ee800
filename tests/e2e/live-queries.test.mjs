// Live queries through the real executable: a page subscribes, a write elsewhere reaches it, and a
// reload leaves no subscription behind.

import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { openBrowser, startBrevanto, invokeInPage, openConnectedPage } from "./harness.mjs";

// Subscribes from the page; every result lands in window.liveResults. Gives the subscription id.
function subscribeInPage(page, sql) {
  return page.evaluate(async (sql) => {
    const bridge = await import("/assets/bridge.js");
    window.liveResults = [];
    const channel = new bridge.Channel((event) => window.liveResults.push(event));
    const registration = await bridge.invoke("plugin:db|subscribe", { sql, params: [], onEvent: channel });
    return registration.id;
  }, sql);
}

const latestNames = (page) =>
  page.evaluate(() => {
    const results = window.liveResults.filter((event) => event.event === "result");
    return results.length ? results[results.length - 1].data.map((row) => row.name) : null;
  });

describe("live queries", () => {
  let app;
  let browser;
  let page;
  let writer;

  before(async () => {
    app = await startBrevanto();
    browser = await openBrowser();
    page = await openConnectedPage(browser, app);
    assert.deepEqual(await invokeInPage(page, "plugin:db|wait_until_ready"), { resolved: null });
    writer = await browser.context.newPage();
    await writer.goto(app.url);
    await writer.locator('.status[data-state="connected"]').waitFor();
  });

  after(async () => {
    await browser?.close();
    await app?.stop();
  });

  it("delivers the first result and every changed result", async () => {
    await subscribeInPage(page, "SELECT name FROM tags WHERE name LIKE 'live-%' ORDER BY name");
    await page.waitForFunction(() => window.liveResults.length > 0);
    assert.deepEqual(await latestNames(page), []);

    const write = await invokeInPage(writer, "plugin:db|execute", {
      sql: "INSERT INTO tags (id, name) VALUES ('live-1', 'live-one')",
      params: [],
    });
    assert.ok(!("refused" in write), JSON.stringify(write));
    await page.waitForFunction(() =>
      window.liveResults.some((event) => event.event === "result" && event.data.length === 1),
    );
    assert.deepEqual(await latestNames(page), ["live-one"]);
  });

  it("ends a page's subscriptions when it reloads", async () => {
    const id = await subscribeInPage(page, "SELECT name FROM tags");
    await page.reload();
    await page.locator('.status[data-state="connected"]').waitFor();
    // The clean-up runs in a background task after the page load; an unsubscribe that still found
    // the id would have removed it itself, so give the clean-up a moment and ask once.
    await page.waitForTimeout(1000);
    const outcome = await invokeInPage(page, "plugin:db|unsubscribe", { subscriptionId: id });
    assert.equal(outcome.refused, `subscription not found: ${id}`);
  });
});
