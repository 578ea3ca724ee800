// The file chooser in the executable's own GTK window on a private X server (the test runs under
// xvfb-run): the page's open shows GTK's chooser over the main window (transient for it), in the folder
// asked for, listing the files its filter matches whatever their case; Escape cancels it and the page
// gets null. The screen is photographed with the chooser open.

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtemp, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { eventually, openDesktopSession, screenshotPath } from "./harness.mjs";
import { mappedWindowTitled, xkeysClient } from "./xkeys.mjs";

const XSHOT = process.env.XSHOT ?? "../../build/tests/e2e/e2e_xshot";
const TITLE = "Import recording";

describe("the file chooser on the desktop", () => {
  let keys;
  let driver;
  let close;
  let folder;

  before(async () => {
    folder = await mkdtemp(join(tmpdir(), "brevanto-e2e-chooser-"));
    for (const name of ["standup.wav", "RETRO.WAV", "notes.txt"]) await writeFile(join(folder, name), "");
    keys = xkeysClient();
    ({ session: driver, close } = await openDesktopSession());
    await eventually(() => driver.execute(`return document.querySelector(".status")?.textContent.includes("Connected") ?? false;`), "the connected main window", 30_000);
  });

  after(async () => {
    keys?.close();
    await close?.();
    await rm(folder, { recursive: true, force: true });
  });

  it("shows over the main window in the folder asked for and answers null when cancelled", async () => {
    await driver.execute(
      `window.chooserAnswer = undefined;
       import("/assets/bridge.js").then(({ invoke }) =>
         invoke("plugin:dialog|open", { options: arguments[0] }).then((path) => (window.chooserAnswer = { path }), (error) => (window.chooserAnswer = { error: String(error) })));`,
      { title: TITLE, filters: [{ name: "Audio", extensions: ["wav"] }], defaultPath: folder },
    );
    const chooser = await eventually(() => mappedWindowTitled(TITLE), "the file chooser", 15_000);
    const main = mappedWindowTitled("Brevanto");
    assert.match(execFileSync("xprop", ["-id", chooser, "WM_TRANSIENT_FOR"], { encoding: "utf8" }), new RegExp(`window id # ${main}\\b`));
    // The listing fills in after the window maps.
    await new Promise((done) => setTimeout(done, 700));
    execFileSync(XSHOT, [await screenshotPath("desktop/file-chooser-open.png")]);
    assert.equal(await driver.execute("return window.chooserAnswer ?? null;"), null, "the page waits for the chooser");

    // No window manager gives the chooser the focus: the test does.
    assert.equal(await keys.send(`focus ${chooser}`), "ok");
    await keys.tap(["Escape"]);
    assert.deepEqual(await eventually(() => driver.execute("return window.chooserAnswer ?? null;"), "the page's answer"), { path: null });
    await eventually(() => !mappedWindowTitled(TITLE), "the chooser gone");
  });
});
