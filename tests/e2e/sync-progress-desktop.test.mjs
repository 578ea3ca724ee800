// Turning on sync for a library of a few hundred sessions in the executable's own GTK/WebKit window
// (under xvfb-run), driven through WebKitGTK's WebDriver against the real relay on 127.0.0.1: the
// progress bar with the phase in words while configure_e2ee_replica runs, the same progress after the
// user went to another page and came back, then sync on. Photographed (`desktop/sync-progress-...`).

import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { promisify } from "node:util";
import { after, before, describe, it } from "node:test";
import { DESKTOP_ORIGIN, eventually, openDesktopSession, windowControls, photographWindow } from "./harness.mjs";
import { relayExecutable, serveRelay } from "./relay.mjs";
import { writeLibrary } from "./sync-library.mjs";
import { answerDialog, xkeysClient } from "./xkeys.mjs";

const SESSIONS = 150;
const PHASE = /Turning on sync: (preparing this library|encrypting your library|sending encrypted fields to your relay|checking this library against your relay)/;

describe("turning on sync in the desktop window", () => {
  let app;
  let driver;
  let close;
  let relayHome;
  let relay;
  let base;
  let token;
  let keys;

  before(async () => {
    relayHome = await mkdtemp(path.join(tmpdir(), "brevanto-sync-progress-desktop-"));
    const data = path.join(relayHome, "relay-data");
    const added = await promisify(execFile)(relayExecutable, ["account", "add", "--data", data, "--label", "desktop"]);
    token = added.stdout.match(/^token ([A-Za-z0-9_-]{43})$/m)[1];
    relay = serveRelay(data);
    base = await relay.baseUrl;
    ({ app, session: driver, close } = await openDesktopSession());
    keys = xkeysClient();
  });

  after(async () => {
    keys?.close();
    await close?.();
    relay?.child.kill("SIGTERM");
    await relay?.exited;
    await rm(relayHome, { recursive: true, force: true });
  });

  const statusText = () =>
    driver.execute("return [...document.querySelectorAll('[role=status]')].map((s) => s.textContent).join('\\n');");
  const hasBar = () => driver.execute("return document.querySelector('[role=\"progressbar\"][aria-label=\"Turning on sync\"]') !== null;");
  const visible = (text) => driver.execute("return document.body.innerText.includes(arguments[0]);", text);
  const { button, press, fill } = windowControls(() => driver);
  // Within the page, as its own links go (a reload would start sync's set-up again).
  const navigate = (to) =>
    driver.execute("history.pushState(null, '', arguments[0]); dispatchEvent(new Event('brevanto:route-changed'));", to);

  it("shows the phase and a progress bar while sync is turned on, also after coming back", async () => {
    await eventually(() => driver.execute("return document.querySelector('.status')?.textContent?.includes('Connected') ?? false;"), "connected", 30_000);
    await driver.navigate(`${DESKTOP_ORIGIN}/app/settings?tab=sync`);
    await fill("Relay address", base);
    await fill("Account token", token);
    await press("Save and connect");
    // The first relay, confirmed in the back end's dialog.
    await answerDialog(keys, "Sync through this server?");
    await press("Create a recovery key");
    writeLibrary(app, SESSIONS);
    // Sync is on by default: storing the key starts the configuration of the library at once.
    await press("I have saved it");
    await eventually(async () => PHASE.test(await statusText()) && (await hasBar()), "the phase in words with its bar", 60_000);
    await eventually(async () => /of [\d,]+/.test(await statusText()), "a phase with its counts", 60_000);
    await photographWindow(driver, "desktop/sync-progress");

    await navigate("/app");
    await eventually(async () => !(await visible("Relay address")), "the session list");
    await navigate("/app/settings?tab=sync");
    await eventually(async () => PHASE.test(await statusText()) || (await visible("Sync is on for this library.")), "the progress again", 10_000);
    if (!(await visible("Sync is on for this library."))) {
      assert.match(await statusText(), PHASE);
      await photographWindow(driver, "desktop/sync-progress-after-coming-back");
    }
    await eventually(async () => (await visible("Sync is on for this library.")) || (await driver.execute("return document.querySelector('[role=alert]')?.textContent ?? null;")) !== null, "the end of the configuration", 240_000);
    assert.equal(await visible("Sync is on for this library."), true, await driver.execute("return document.querySelector('[role=alert]')?.textContent ?? '';"));
    assert.equal(await hasBar(), false);
  });
});
