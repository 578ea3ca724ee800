// Signing in through the browser against tests/e2e/fake-cloud.mjs, named in the profile's settings.json
// `hosts`: "Sign in" in Settings > Account shrinks the window to the instruction view and hands the
// sign-in page to the opener (a fake `xdg-open` records it); a second Chromium page follows it as the
// user's browser would, to the loopback callback server; the window then shows the account (and names
// it to the analytics with `identify`), which survives a restart, and "Sign out" clears it. Forged callbacks (another state at the callback
// server, a scheme link handed over by a second launch with no flow pending) sign nobody in, and Cancel
// undoes the flow.

import assert from "node:assert/strict";
import { chmod, mkdtemp, readFile, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { startFakeCloud } from "./fake-cloud.mjs";
import { closeCallbackTab, eventually, foundIn, get, invokeInPage, openBrowser, openConnectedPage, photograph, screenshotPath, startBrevanto, watchCommands, watchErrors, withRemoteHosts } from "./harness.mjs";

const ENV_BASE = { DBUS_SESSION_BUS_ADDRESS: "" };

describe("sign-in through the browser", () => {
  let browser;
  let app;
  let cloud;
  let fakeDir;
  let env;
  const errors = [];
  const commands = [];
  const opened = () => readFile(join(fakeDir, "opened.log"), "utf8").then((text) => text.split("\n").filter(Boolean).map((line) => line.split("|")[1]), () => []);

  before(async () => {
    cloud = await startFakeCloud();
    fakeDir = await mkdtemp(join(tmpdir(), "brevanto-e2e-sign-in-"));
    const fake = join(fakeDir, "xdg-open");
    await writeFile(fake, `#!/bin/sh\nprintf '%s|%s\\n' "$#" "$1" >> '${join(fakeDir, "opened.log")}'\n`);
    await chmod(fake, 0o755);
    env = { ...ENV_BASE, PATH: `${fakeDir}:${process.env.PATH}` };
    browser = await openBrowser();
  });

  after(async () => {
    await browser?.close();
    await app?.stop();
    await cloud?.stop();
    if (fakeDir) await rm(fakeDir, { recursive: true, force: true });
  });

  const start = async (options) => {
    app = await startBrevanto(env, options);
    const page = await openConnectedPage(browser, app);
    watchErrors(page, errors);
    // The bridge's socket of the page from here on, its commands watched.
    watchCommands(page, commands);
    await page.reload();
    await page.locator('.status[data-state="connected"]').waitFor();
    return page;
  };
  const accountTab = async (page) => {
    await page.getByRole("navigation", { name: "Main" }).getByRole("link", { name: "Settings" }).click();
    await page.getByRole("tab", { name: "Account" }).click();
  };
  const hosts = () => ({ cloud_api_base: cloud.baseUrl, sign_in_base: cloud.baseUrl });

  let page;
  let signInPage;

  it("signs in through the browser and shows the account", async () => {
    page = await start({ prepareHome: withRemoteHosts(hosts()) });
    await accountTab(page);
    await photograph(page, "sign-in/account-signed-out");
    await page.getByRole("button", { name: "Sign in" }).click();

    await page.getByRole("heading", { name: "Sign in in your browser" }).waitFor();
    assert.equal(new URL(page.url()).pathname, "/app/instruction");
    await eventually(async () => (await opened()).length === 1, "the sign-in page handed to xdg-open");
    signInPage = new URL((await opened())[0]);
    assert.equal(signInPage.origin + signInPage.pathname, `${cloud.baseUrl}/desktop/sign-in`);
    const redirect = new URL(signInPage.searchParams.get("redirect_uri"));
    assert.equal(redirect.hostname, "127.0.0.1");
    assert.match(signInPage.searchParams.get("state"), /^[A-Za-z0-9_-]{43}$/);
    assert.equal(signInPage.searchParams.get("code_challenge_method"), "S256");
    for (const colorScheme of ["light", "dark"]) {
      await page.setViewportSize({ width: 340, height: 500 });
      await page.emulateMedia({ colorScheme });
      await page.screenshot({ path: await screenshotPath(`sign-in/instruction-${colorScheme}.png`) });
    }
    await page.emulateMedia({ colorScheme: "light" });
    await page.setViewportSize({ width: 1280, height: 800 });

    // A forged callback at the server: another state changes nothing, and the flow still waits.
    const forged = await get(Number(redirect.port), `/auth/callback?code=forged&state=${"x".repeat(43)}`, { Host: `127.0.0.1:${redirect.port}` });
    assert.equal(forged.status, 403);
    assert.equal(new URL(page.url()).pathname, "/app/instruction");

    // The user's browser follows the page to the callback server.
    const browserTab = await browser.context.newPage();
    // The result page's own load is not awaited: the server closes once it answered the callback.
    await browserTab.goto(signInPage.toString(), { waitUntil: "commit" });
    await eventually(() => new URL(browserTab.url()).port === redirect.port, "the browser at the callback server");
    await closeCallbackTab(browserTab);

    await page.getByText("ada@example.com").waitFor();
    // The analytics' user: the account signed in, once.
    const identified = () => commands.filter((command) => command.cmd === "plugin:analytics|identify").map((command) => command.args);
    await eventually(() => identified().length > 0, "the analytics' identify");
    assert.deepEqual(identified(), [{ userId: "user-1", payload: { user_id: "user-1", email: "ada@example.com" } }]);
    assert.equal(new URL(page.url()).pathname + new URL(page.url()).search, "/app/settings?tab=account");
    assert.equal(await page.locator(".account-initials").textContent(), "AL");
    await page.getByText("Ada Lovelace").waitFor();
    assert.equal(await page.locator("img").count(), 0);
    const grant = cloud.requests.find((request) => request.url === "/token").json;
    assert.equal(grant.grant_type, "authorization_code");
    assert.deepEqual((await invokeInPage(page, "plugin:auth|get_account_info")).resolved?.userId, "user-1");
    await photograph(page, "sign-in/account-signed-in");
    // The server stopped with the flow.
    await assert.rejects(get(Number(redirect.port), "/auth/callback"));
    const token = cloud.sessions[0].access_token;
    assert.equal(foundIn(app.home, token), "");
    assert.equal(errors.filter((text) => text.includes(token)).length, 0);
  });

  it("keeps the account across a restart and signs out", async () => {
    const home = app.home;
    await page.close();
    await app.stop({ keepHome: true });
    page = await start({ home });
    await accountTab(page);
    await page.getByText("ada@example.com").waitFor();
    await page.getByRole("button", { name: "Sign out" }).click();
    await page.getByRole("button", { name: "Sign in" }).waitFor();
    assert.deepEqual(await invokeInPage(page, "plugin:auth|get_account_info"), { resolved: null });
  });

  it("takes no scheme link of a second launch while no sign-in waits", async () => {
    const session = cloud.sessions[0];
    const link = `corvane://auth/callback?${new URLSearchParams({ access_token: session.access_token, refresh_token: session.refresh_token })}`;
    const before = cloud.requests.length;
    await app.launchAgain([link]);
    await page.waitForTimeout(1000);
    assert.deepEqual(await invokeInPage(page, "plugin:auth|get_account_info"), { resolved: null });
    assert.equal(cloud.requests.length, before);
    await page.getByRole("button", { name: "Sign in" }).waitFor();
  });

  it("undoes the flow on Cancel", async () => {
    await page.getByRole("button", { name: "Sign in" }).click();
    await page.getByRole("heading", { name: "Sign in in your browser" }).waitFor();
    await eventually(async () => (await opened()).length === 2, "the second sign-in page handed to xdg-open");
    const port = Number(new URL(new URL((await opened())[1]).searchParams.get("redirect_uri")).port);
    await page.getByRole("button", { name: "Cancel" }).click();
    await page.getByRole("button", { name: "Sign in" }).waitFor();
    assert.equal(new URL(page.url()).pathname + new URL(page.url()).search, "/app/settings?tab=account");
    await eventually(() => get(port, "/").then(() => false, () => true), "the callback server stopped");
    assert.deepEqual(await invokeInPage(page, "plugin:auth|get_account_info"), { resolved: null });
    assert.deepEqual(errors, []);
  });
});
