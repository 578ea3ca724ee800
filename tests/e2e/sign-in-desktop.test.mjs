// Signing in from the GTK main window (under xvfb-run): "Sign in" saves the window's frame and shrinks
// it to the 340 by 500 instruction view at the top right; the sign-in page (recorded by a fake
// `xdg-open`) is followed to the loopback callback server as the user's browser would; the window then
// takes its frame back and shows the account of tests/e2e/fake-cloud.mjs.

import assert from "node:assert/strict";
import { chmod, mkdtemp, readFile, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { startFakeCloud } from "./fake-cloud.mjs";
import { DESKTOP_ORIGIN, eventually, get, openDesktopSession, photographWindowAsIs, screenshotPath, withRemoteHosts } from "./harness.mjs";

describe("sign-in from the desktop window", () => {
  let cloud;
  let fakeDir;
  let driver;
  let close;

  before(async () => {
    cloud = await startFakeCloud();
    fakeDir = await mkdtemp(join(tmpdir(), "brevanto-e2e-sign-in-desktop-"));
    const fake = join(fakeDir, "xdg-open");
    await writeFile(fake, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${join(fakeDir, "opened.log")}'\n`);
    await chmod(fake, 0o755);
    const hosts = { cloud_api_base: cloud.baseUrl, sign_in_base: cloud.baseUrl };
    ({ session: driver, close } = await openDesktopSession(
      { PATH: `${fakeDir}:${process.env.PATH}`, DBUS_SESSION_BUS_ADDRESS: "" },
      { prepareHome: withRemoteHosts(hosts) },
    ));
  });

  after(async () => {
    await close?.();
    await cloud?.stop();
    if (fakeDir) await rm(fakeDir, { recursive: true, force: true });
  });

  const waitInPage = (script, what, limitMs = 30_000, ...args) => eventually(() => driver.execute(script, ...args), what, limitMs);
  const button = (text) =>
    waitInPage("return [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === arguments[0]) ?? null;", `the button "${text}"`, 20_000, text);
  const heading = (text) => waitInPage("return document.querySelector('h1')?.textContent.trim() === arguments[0];", `the heading "${text}"`, 30_000, text);
  const opened = () => readFile(join(fakeDir, "opened.log"), "utf8").then((text) => text.split("\n").filter(Boolean), () => []);

  it("shrinks to the instruction view and comes back with the account", async () => {
    await driver.navigate(`${DESKTOP_ORIGIN}/app/settings?tab=account`);
    await waitInPage(`return [...document.querySelectorAll(".status")].some((e) => e.textContent.trim() === "Connected");`, "the connected window");
    const full = await driver.windowRect();
    await driver.click(await button("Sign in"));
    // On a miss, what the window shows instead: the page it is on, the sign-in's own failure, the button.
    await heading("Sign in in your browser").catch(async (error) => {
      const shown = await driver.execute(
        "return { url: location.href, heading: document.querySelector('h1')?.textContent, alerts: [...document.querySelectorAll('[role=alert]')].map((e) => e.textContent), " +
          "signIn: [...document.querySelectorAll('button')].filter((b) => b.textContent.trim() === 'Sign in').map((b) => b.disabled) };",
      );
      throw new Error(`${error.message}: ${JSON.stringify({ ...shown, opened: await opened() })}`);
    });
    await eventually(async () => {
      const rect = await driver.windowRect();
      return rect.width === 340 && rect.height === 500;
    }, "the window at 340 by 500");
    await eventually(async () => (await opened()).length === 1, "the sign-in page handed to xdg-open");
    // Painted at its new size, not only resized (see paintedAt): the guide's text and buttons show.
    await photographWindowAsIs(driver, "desktop/sign-in-instruction", 340, 500);

    // The user's browser: the page redirects to the callback server, whose answer ends the flow.
    // (A plain request: the server refuses a script's fetch by its headers.)
    const page = new URL((await opened())[0]);
    const signIn = await get(Number(page.port), page.pathname + page.search);
    assert.equal(signIn.status, 302);
    const callback = new URL(signIn.headers.location);
    const answer = await get(Number(callback.port), callback.pathname + callback.search, { Host: callback.host });
    assert.equal(answer.status, 200);
    await waitInPage("return document.body.textContent.includes('ada@example.com');", "the account shown", 30_000);
    await eventually(async () => {
      const rect = await driver.windowRect();
      return rect.width === full.width && rect.height === full.height;
    }, "the window's frame back");
    assert.match(await driver.currentUrl(), /\/app\/settings\?tab=account$/);
    await driver.screenshot(await screenshotPath("desktop/sign-in-account.png"));
  });
});
