// The loopback callback server and sign-in links against a hostile page of another origin in Chromium,
// with the real executable in a private home: a page served from another 127.0.0.1 port that found the
// callback port sends forged tokens by a no-cors fetch (with and without the flow's state), an image and
// a frame, and opens the callback without the flow's state; none of it reaches the app and the server
// stays up, so the real callback (the flow's state, opened as a page) is still taken. A button scheme of
// another site is refused, and so is a launch link with tokens while no sign-in waits, at a second
// launch and at a start; nothing in the home changes outside the app's own database and logs, and the
// library opens again after the restart.

import assert from "node:assert/strict";
import { randomBytes } from "node:crypto";
import { createServer } from "node:http";
import { after, before, describe, it } from "node:test";
import { changedEntries, homeListing } from "./home-listing.mjs";
import {
  closeCallbackTab,
  eventually,
  foundIn,
  invokeBinding,
  invokeInPage,
  openBrowser,
  openConnectedPage,
  portOpen,
  startBrevanto,
  watchErrors,
} from "./harness.mjs";

// The hostile site: one page that, given the callback's address, tries every way a page of another
// origin has to reach it without opening it as a page, then says it is done.
const HOSTILE_PAGE = `<!DOCTYPE html><html><body><script>
const target = new URLSearchParams(location.search).get("target");
const forged = (state) => target + "/auth/callback?access_token=forged-access-secret&refresh_token=forged-refresh-secret" +
  (state ? "&state=" + state : "");
const state = new URLSearchParams(location.search).get("state");
const loaded = (element) => new Promise((done) => { element.onload = element.onerror = done; });
(async () => {
  await fetch(forged(""), { mode: "no-cors" }).catch(() => {});
  await fetch(forged(state), { mode: "no-cors" }).catch(() => {});
  const image = new Image();
  const imageDone = loaded(image);
  image.src = forged(state);
  await imageDone;
  const frame = document.createElement("iframe");
  const frameDone = loaded(frame);
  frame.src = forged(state);
  document.body.append(frame);
  await frameDone;
  document.title = "done";
})();
</script></body></html>`;

function startHostileSite() {
  const requests = [];
  const server = createServer((request, response) => {
    requests.push(request.url);
    response.writeHead(200, { "content-type": "text/html; charset=utf-8" });
    response.end(HOSTILE_PAGE);
  });
  return new Promise((done) =>
    server.listen(0, "127.0.0.1", () => done({ origin: `http://127.0.0.1:${server.address().port}`, requests, close: () => server.close() })),
  );
}

const flowState = () => randomBytes(24).toString("base64url");
const TOKEN_LAUNCH_LINK = "corvane://auth/callback?access_token=launch-access-secret&refresh_token=launch-refresh-secret";
const SECRETS = ["forged-access-secret", "forged-refresh-secret", "launch-access-secret", "launch-refresh-secret", "real-code-secret"];

describe("callback server hardening", () => {
  let app;
  let browser;
  let page;
  let hostile;
  let homeBefore;
  const pageErrors = [];

  const listenForLinks = () =>
    page.evaluate(async () => {
      const bindings = await import("/assets/bindings.js");
      window.deepLinks = [];
      await bindings.deeplink2Events.deepLinkEvent((event) => window.deepLinks.push(event.payload));
    });
  const linksSent = () => page.evaluate(() => window.deepLinks);

  before(async () => {
    app = await startBrevanto();
    browser = await openBrowser();
    page = await openConnectedPage(browser, app);
    watchErrors(page, pageErrors);
    assert.deepEqual(await invokeInPage(page, "plugin:db|wait_until_ready"), { resolved: null });
    const kept = await invokeInPage(page, "plugin:db|execute", {
      sql: "INSERT INTO sessions (id, title) VALUES ('kept', 'Kept meeting')",
      params: [],
    });
    assert.ok(!("refused" in kept), JSON.stringify(kept));
    await listenForLinks();
    hostile = await startHostileSite();
    homeBefore = await homeListing(app.home);
  });

  after(async () => {
    hostile?.close();
    await browser?.close();
    await app?.stop();
  });

  it("ignores a hostile page's fetch, image, frame and forged callback, and takes the real one", async () => {
    const state = flowState();
    const port = (await invokeBinding(page, "deeplink2Commands", "startCallbackServer", "corvane", state, null)).resolved;
    assert.ok(Number.isInteger(port), String(port));
    const target = `http://127.0.0.1:${port}`;

    const attacker = await browser.context.newPage();
    await attacker.goto(`${hostile.origin}/?target=${encodeURIComponent(target)}&state=${state}`);
    await eventually(async () => (await attacker.title()) === "done", "the hostile page's attempts");
    // Opened as a page, but without the flow's state.
    const forged = await attacker.goto(`${target}/auth/callback?access_token=forged-access-secret&refresh_token=forged-refresh-secret&state=guess`);
    assert.equal(forged.status(), 403);
    assert.equal(await attacker.locator("h1").textContent(), "Something went wrong");
    assert.equal(await attacker.locator("#open-app").count(), 0);
    await attacker.close();
    // Each attempt reached the server and was refused there.
    const refusals = async (reason) => {
      const log = (await invokeInPage(page, "plugin:tracing|log_content")).resolved ?? "";
      return log.split("\n").filter((line) => line.includes("callback_refused") && line.includes(reason)).length;
    };
    await eventually(async () => (await refusals("not a page opened by the browser")) === 4, "the fetches, image and frame refused");
    assert.equal(await refusals("not the state of this sign-in"), 1);
    assert.deepEqual(await linksSent(), []);
    assert.ok(await portOpen(port), "the server still waits");

    const tab = await browser.context.newPage();
    const real = await tab.goto(`${target}/auth/callback?code=real-code-secret&state=${state}`, { waitUntil: "commit" });
    assert.equal(real.status(), 200);
    assert.equal(await tab.locator("h1").textContent(), "Connected successfully");
    assert.equal(await tab.locator("#open-app").getAttribute("href"), `corvane://auth/callback?code=real-code-secret&state=${state}`);
    await closeCallbackTab(tab);
    await eventually(async () => (await linksSent()).length > 0, "the real callback's event");
    assert.deepEqual(await linksSent(), [
      { to: "/auth/callback", search: { access_token: "", refresh_token: "", code: "real-code-secret", state } },
    ]);
    await eventually(async () => !(await portOpen(port)), "the callback port closing");
    assert.deepEqual(await invokeBinding(page, "deeplink2Commands", "stopCallbackServer"), { resolved: null });
  });

  it("refuses a button scheme of another site and leaves the waiting server alone", async () => {
    const state = flowState();
    const port = (await invokeBinding(page, "deeplink2Commands", "startCallbackServer", "corvane", state, null)).resolved;
    for (const scheme of ["https://evil.example/x?", "javascript"])
      assert.deepEqual(await invokeBinding(page, "deeplink2Commands", "startCallbackServer", scheme, flowState(), null), {
        refused:
          "scheme must be one of the app's link schemes: corvane corvane-staging corvane-nightly corvane-dev dalmeric dalmeric-staging dalmeric-nightly dalm",
      });
    assert.match((await invokeBinding(page, "deeplink2Commands", "startCallbackServer", "corvane", "weak", null)).refused, /^state must be 16 to 512 characters/);
    const tab = await browser.context.newPage();
    await tab.goto(`http://127.0.0.1:${port}/auth/callback?code=real-code-secret&state=${state}`, { waitUntil: "commit" });
    assert.equal(await tab.locator("#open-app").getAttribute("href"), `corvane://auth/callback?code=real-code-secret&state=${state}`);
    await closeCallbackTab(tab);
    await eventually(async () => (await linksSent()).length > 1, "the callback's event");
    assert.deepEqual(await invokeBinding(page, "deeplink2Commands", "stopCallbackServer"), { resolved: null });
  });

  it("drops a second launch's link with tokens while no sign-in waits, and logs it without them", async () => {
    const sent = (await linksSent()).length;
    for (const link of [TOKEN_LAUNCH_LINK, `${TOKEN_LAUNCH_LINK}&state=${flowState()}`]) {
      const second = await app.launchAgain([link]);
      assert.equal(second.code, 0, second.stderr);
    }
    await eventually(() => foundIn(app.home, "deeplink_tokens_refused"), "the refusal in the log");
    assert.equal((await linksSent()).length, sent);
    assert.deepEqual(await invokeBinding(page, "deeplink2Commands", "takePendingDeepLinks"), { resolved: [] });
  });

  it("changes nothing in the home but the app's own files, and opens the library again", async () => {
    for (const secret of SECRETS) assert.equal(foundIn(app.home, secret), "", secret);
    assert.deepEqual(changedEntries(homeBefore, await homeListing(app.home)), []);
    assert.ok(hostile.requests.length > 0);
    assert.deepEqual(pageErrors, []);

    // A start with a token link: nothing waits for it, and the library is there.
    await browser.close();
    await app.stop({ keepHome: true });
    app = await startBrevanto({}, { home: app.home, args: [TOKEN_LAUNCH_LINK] });
    browser = await openBrowser();
    page = await openConnectedPage(browser, app);
    assert.deepEqual(await invokeInPage(page, "plugin:db|wait_until_ready"), { resolved: null });
    assert.deepEqual(await invokeBinding(page, "deeplink2Commands", "takePendingDeepLinks"), { resolved: [] });
    const sessions = await invokeInPage(page, "plugin:db|execute", { sql: "SELECT id, title FROM sessions", params: [] });
    assert.deepEqual(sessions, { resolved: [{ id: "kept", title: "Kept meeting" }] });
    for (const secret of SECRETS) assert.equal(foundIn(app.home, secret), "", secret);
  });
});
