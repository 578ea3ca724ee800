// The main window's page in Chromium, served and answered by the real executable.

import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { get, openBrowser, screenshotPath, startBrevanto, upgradeStatus, invokeInPage } from "./harness.mjs";

describe("main window", () => {
  let app;
  let browser;
  let page;
  const pageErrors = [];

  before(async () => {
    app = await startBrevanto();
    browser = await openBrowser();
    page = await browser.context.newPage();
    // CSP violations and uncaught errors end up here.
    page.on("console", (message) => message.type() === "error" && pageErrors.push(message.text()));
    page.on("pageerror", (error) => pageErrors.push(String(error)));
  });

  after(async () => {
    await browser?.close();
    await app?.stop();
  });

  it("shows the product name, the session list and a line answered by the back end", async () => {
    const response = await page.goto(app.url);
    assert.match(response.headers()["content-security-policy"] ?? "", /script-src 'self'/);
    await page.locator('.status[data-state="connected"]').waitFor();
    await page.getByRole("heading", { name: "Sessions", exact: true }).waitFor();
    assert.equal(await page.locator(".brand").textContent(), "Brevanto");
    await page.screenshot({ path: await screenshotPath("main-page.png") });
    assert.deepEqual(pageErrors, []);
  });

  it("answers a command invoked through the page's own bridge", async () => {
    assert.deepEqual(await invokeInPage(page, "is_app_store_build"), { resolved: false });
  });

  it("passes the back end's refusal of an unknown command on to the caller", async () => {
    const { refused, connectionError } = await invokeInPage(page, "no_such_command", { key: 1 });
    assert.equal(connectionError, false);
    assert.equal(typeof refused, "string");
    assert.match(refused, /no_such_command/);
  });

  it("still reaches the back end after loading another route without the token in the address", async () => {
    await page.goto(new URL("/app/composer", app.origin).href);
    assert.equal(await page.locator("h1").textContent(), "Composer");
    const { connectionError } = await invokeInPage(page, "no_such_command");
    assert.equal(connectionError, false);
  });

  it("serves every route as a page without inline script", async () => {
    for (const path of ["/app", "/app/composer", "/app/note/a+b%2Fc", "/app/floating-bar"]) {
      const { status, headers, body } = await get(app.port, path);
      assert.equal(status, 200, path);
      assert.match(headers["content-type"], /^text\/html/, path);
      assert.match(headers["content-security-policy"], /script-src 'self'/, path);
      const scripts = body.match(/<script\b[^>]*>/g) ?? [];
      assert.ok(scripts.length > 0, path);
      for (const tag of scripts) assert.match(tag, /\ssrc=/, `${path}: ${tag}`);
    }
  });

  it("refuses a bridge socket without the launch token, from a foreign page, or for a foreign host", async () => {
    const token = new URL(app.url).searchParams.get("token");
    const own = `http://127.0.0.1:${app.port}`;
    const cases = [
      { name: "the launch token from its own page", path: `/bridge?token=${token}&label=main`, origin: own, status: 101 },
      {
        name: "its own page under localhost",
        path: `/bridge?token=${token}&label=main`,
        origin: `http://localhost:${app.port}`,
        status: 101,
      },
      { name: "no token", path: "/bridge?label=main", origin: own, status: 403 },
      { name: "a wrong token", path: `/bridge?token=${"0".repeat(64)}&label=main`, origin: own, status: 403 },
      { name: "a foreign origin", path: `/bridge?token=${token}&label=main`, origin: "http://evil.example", status: 403 },
      {
        name: "another port of this machine",
        path: `/bridge?token=${token}&label=main`,
        origin: `http://127.0.0.1:${app.port === 1 ? 2 : 1}`,
        status: 403,
      },
      {
        name: "a foreign Host header",
        path: `/bridge?token=${token}&label=main`,
        origin: own,
        host: `evil.example:${app.port}`,
        status: 403,
      },
    ];
    for (const { name, path, origin, host, status } of cases) {
      const headers = { Origin: origin, ...(host ? { Host: host } : {}) };
      assert.equal(await upgradeStatus(app.port, path, headers), status, name);
    }
  });

  it("refuses the app's and the window manager's commands to the floating bar and note windows", async () => {
    const main = await browser.context.newPage();
    await main.goto(app.url);
    await main.locator('.status[data-state="connected"]').waitFor();
    const note = { type: "note", value: "grants" };
    assert.deepEqual(await invokeInPage(main, "plugin:windows|window_show", { window: note }), { resolved: null });
    assert.deepEqual(await invokeInPage(main, "plugin:windows|floating_bar_show"), { resolved: null });

    const refusedEverywhere = [
      ["complete_app_exit", {}],
      ["request_local_database_reset", {}],
      ["set_crash_reporting_enabled", { enabled: true }],
      ["get_env", { key: "LANG" }],
      ["plugin:windows|window_destroy", { window: { type: "main" } }],
      ["plugin:windows|window_navigate", { window: { type: "main" }, path: "/app/settings" }],
    ];
    for (const label of ["floating-bar", "note-grants"]) {
      const other = await browser.context.newPage();
      await other.goto(await app.windowUrl(label));
      for (const [cmd, args] of refusedEverywhere) {
        assert.deepEqual(await invokeInPage(other, cmd, args), { refused: `Command ${cmd} not allowed by ACL`, connectionError: false }, `${label} ${cmd}`);
      }
      await other.close();
    }
    // The main window still runs and may call them.
    assert.deepEqual(await invokeInPage(main, "is_app_store_build"), { resolved: false });
    assert.equal(typeof (await invokeInPage(main, "get_env", { key: "LANG" })).resolved, "string");
    await main.close();
  });

  it("refuses asset requests for a foreign host", async () => {
    const { status } = await get(app.port, "/app", { Host: `evil.example:${app.port}` });
    assert.notEqual(status, 200);
  });
});
