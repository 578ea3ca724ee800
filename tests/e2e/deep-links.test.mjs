// Links from outside in Chromium, against the real executable: the link it was launched with is taken
// by the front end at load (once), while a launch link with sign-in tokens is dropped (no flow of
// the new process waits for it); during a sign-in flow, a second launch hands the flow's code over and
// exits 0, and the page gets it as "deep-link-event"; no link's tokens reach a file. A browser callback
// with the flow's state opened in a tab shows the result page, reaches the page as an event, and the
// callback server's port closes.

import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { closeCallbackTab, eventually, foundIn, invokeBinding, photograph, portOpen, startWithConnectedPage, watchErrors } from "./harness.mjs";

describe("deep links", () => {
  let app;
  let page;
  let close;
  const pageErrors = [];

  before(async () => {
    ({ app, page, close } = await startWithConnectedPage({}, {
      args: [
        "corvane://auth/callback?access_token=launch-token-secret&refresh_token=launch-refresh-secret",
        "corvane://integration/callback?integration_id=github&status=success",
      ],
    }));
    watchErrors(page, pageErrors);
    await page.evaluate(async () => {
      const bindings = await import("/assets/bindings.js");
      window.deepLinks = [];
      await bindings.deeplink2Events.deepLinkEvent((event) => window.deepLinks.push(event.payload));
    });
  });

  after(async () => {
    await close?.();
  });

  it("hands the launch link to the front end, which takes it once at load", async () => {
    // The main window drains the queue as it loads (tests/e2e/incoming-links.test.mjs shows a launch
    // link acted on); nothing is left for a second taker.
    await eventually(async () => (await invokeBinding(page, "deeplink2Commands", "takePendingDeepLinks")).resolved?.length === 0, "the launch link taken");
    assert.deepEqual(await invokeBinding(page, "deeplink2Commands", "takePendingDeepLinks"), { resolved: [] });
  });

  it("hands a second launch's link to the running app's sign-in as an event", async () => {
    const state = "second-launch-flow-state-0123";
    assert.ok(Number.isInteger((await invokeBinding(page, "deeplink2Commands", "startCallbackServer", "corvane", state, null)).resolved));
    const second = await app.launchAgain([`corvane://auth/callback?code=second-code-secret&state=${state}`]);
    assert.equal(second.code, 0, second.stderr);
    await eventually(async () => (await page.evaluate(() => window.deepLinks.length)) > 0, "the deep-link event");
    assert.deepEqual(await page.evaluate(() => window.deepLinks), [
      { to: "/auth/callback", search: { access_token: "", refresh_token: "", code: "second-code-secret", state } },
    ]);
    assert.deepEqual(await invokeBinding(page, "deeplink2Commands", "stopCallbackServer"), { resolved: null });
    assert.deepEqual(await invokeBinding(page, "deeplink2Commands", "takePendingDeepLinks"), { resolved: [] });
    for (const secret of ["launch-token-secret", "launch-refresh-secret", "second-code-secret"])
      assert.equal(foundIn(app.home, secret), "", secret);
  });

  it("serves a browser callback in a tab, sends it on and closes the port", async () => {
    const state = "tab-flow-state-0123456789";
    const started = await invokeBinding(page, "deeplink2Commands", "startCallbackServer", "corvane", state, null);
    const port = started.resolved;
    assert.ok(Number.isInteger(port) && port > 0, JSON.stringify(started));
    const tab = await page.context().newPage();
    const reply = await tab.goto(`http://127.0.0.1:${port}/auth/callback?code=tab-code&state=${state}`, { waitUntil: "commit" });
    assert.equal(reply.status(), 200);
    assert.equal(reply.headers()["referrer-policy"], "no-referrer");
    assert.equal(await tab.locator("h1").textContent(), "Connected successfully");
    assert.equal(await tab.locator("#open-app").getAttribute("href"), `corvane://auth/callback?code=tab-code&state=${state}`);
    // The inline style applies (the policy lets it through): the button is a rounded, filled bar.
    assert.equal(await tab.locator("#open-app").evaluate((a) => getComputedStyle(a).borderRadius), "9999px");
    await photograph(tab, "deep-links-callback-page");
    await closeCallbackTab(tab);
    await eventually(async () => (await page.evaluate(() => window.deepLinks.length)) > 1, "the callback's event");
    assert.deepEqual((await page.evaluate(() => window.deepLinks))[1], {
      to: "/auth/callback",
      search: { access_token: "", refresh_token: "", code: "tab-code", state },
    });
    await eventually(async () => !(await portOpen(port)), "the callback port closing");
    assert.deepEqual(await invokeBinding(page, "deeplink2Commands", "stopCallbackServer"), { resolved: null });
    assert.deepEqual(pageErrors, []);
  });
});
