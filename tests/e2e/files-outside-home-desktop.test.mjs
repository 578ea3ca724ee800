// Files outside the home folder in the executable's own GTK window on a private X server (the test runs
// under xvfb-run): on a session page, "Import subtitles…" takes a file from another disk (a folder
// outside the home) through GTK's chooser, "Export as PDF…" writes into a folder there and keeps it,
// and "Export as Markdown" writes beside it, a second time as "Untitled session (2).md". The paths are
// typed into the chooser as a user would. The save chooser starts in ~/Documents, the next open chooser
// in the folder used last. Settings > General shows the kept folder; its "Change…" opens GTK's folder
// chooser and keeps the folder typed there, "Clear" forgets it. Then "Export as Markdown…" of an
// untitled session, its offered name kept in a folder the user picks, is that export's file only: two
// more untitled sessions are "Untitled session (2).md" and "(3)" beside it. The screen is photographed
// with each chooser open.

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdir, mkdtemp, readdir, readFile, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { DESKTOP_ORIGIN, eventually, openDesktopSession, screenshotPath } from "./harness.mjs";
import { mappedWindowTitled, xkeysClient } from "./xkeys.mjs";

const XSHOT = process.env.XSHOT ?? "../../build/tests/e2e/e2e_xshot";
const SRT = "1\n00:00:01,000 --> 00:00:03,000\nThe talk starts on the other disk.\n";
const KEYSYMS = { "/": "slash", "-": "minus", ".": "period", " ": "space", _: "underscore" };

describe("files outside the home folder in the desktop window", () => {
  let keys;
  let driver;
  let app;
  let close;
  let disk;

  // Types `text` key by key (a shifted letter or "_" with Shift held).
  const type = async (text) => {
    for (const char of text) {
      const shifted = /[A-Z_]/.test(char);
      const keysym = KEYSYMS[char] ?? char;
      await keys.tap(shifted ? ["Shift_L", keysym] : [keysym]);
    }
  };
  const clickButton = (name) =>
    driver.execute(`const button = [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === arguments[0]);
                    button?.click(); return Boolean(button);`, name);
  const pageHas = (text) => driver.execute("return document.body.innerText.includes(arguments[0]);", text);
  // The chooser titled `title`, once its listing has filled in, photographed as `shot`.
  const chooser = async (title, shot) => {
    const window = await eventually(() => mappedWindowTitled(title), `the chooser "${title}"`, 15_000);
    await new Promise((done) => setTimeout(done, 700));
    execFileSync(XSHOT, [await screenshotPath(`desktop/${shot}.png`)]);
    // No window manager gives the chooser the focus: the test does.
    assert.equal(await keys.send(`focus ${window}`), "ok");
    return window;
  };

  before(async () => {
    disk = await mkdtemp(join(tmpdir(), "brevanto-e2e-media-"));
    await mkdir(join(disk, "Talks"));
    await writeFile(join(disk, "Talks", "speech-import.srt"), SRT);
    await mkdir(join(disk, "Exports"));
    keys = xkeysClient();
    ({ app, session: driver, close } = await openDesktopSession());
    await mkdir(join(app.home, "Documents"));
    await eventually(() => driver.execute(`return document.querySelector(".status")?.textContent.includes("Connected") ?? false;`), "the connected main window", 30_000);
    // The session list comes once the page knows onboarding is done, a moment after "Connected".
    await eventually(() => clickButton("New session"), "the session list's New session", 15_000);
    await eventually(() => driver.execute("return location.pathname.startsWith('/app/session/');"), "the new session's page", 15_000);
    await eventually(() => pageHas("Import subtitles…"), "the session page's imports and exports", 15_000);
  });

  after(async () => {
    keys?.close();
    await close?.();
    if (disk) await rm(disk, { recursive: true, force: true });
  });

  it("imports subtitles from another disk through GTK's chooser", async () => {
    assert.equal(await clickButton("Import subtitles…"), true);
    await chooser("Import subtitles", "outside-home-open-chooser");
    // A "/" opens the chooser's location field.
    await type(join(disk, "Talks", "speech-import.srt"));
    await keys.tap(["Return"]);
    await eventually(() => pageHas("Imported 1 subtitle from “speech-import.srt” into the transcript."), "the subtitles imported", 15_000);
  });

  it("exports a PDF into a folder there, keeps it, and writes the Markdown file beside it", async () => {
    const exports = join(disk, "Exports");
    // The button says "…" once the page has read that no export folder is kept.
    await eventually(() => clickButton("Export as PDF…"), 'the button "Export as PDF…"', 15_000);
    await chooser("Export as PDF", "outside-home-save-chooser");
    await keys.tap(["Control_L", "a"]);
    await type(join(exports, "speech-import.pdf"));
    await keys.tap(["Return"]);
    await eventually(() => pageHas(`Saved “speech-import.pdf” in ${exports}. Later exports go to this folder too.`), "the PDF exported", 60_000);
    assert.equal((await readFile(join(exports, "speech-import.pdf"))).subarray(0, 5).toString(), "%PDF-");
    await eventually(() => pageHas(`PDF and Markdown exports are saved in ${exports}.`), "the kept folder shown");

    assert.equal(await clickButton("Export as Markdown"), true);
    await eventually(() => pageHas(`Saved “Untitled session.md” in ${exports}.`), "the Markdown file exported", 15_000);
    assert.match(await readFile(join(exports, "Untitled session.md"), "utf8"), /The talk starts on the other disk\./);
    assert.equal(await clickButton("Export as Markdown"), true);
    await eventually(() => pageHas(`Saved “Untitled session (2).md” in ${exports}.`), "the second Markdown file exported", 15_000);
    await driver.execute("document.getElementById('session-files-heading')?.scrollIntoView();");
    await new Promise((done) => setTimeout(done, 300));
    execFileSync(XSHOT, [await screenshotPath("desktop/outside-home-exported.png")]);
  });

  it("opens the next chooser in the folder used last", async () => {
    assert.equal(await clickButton("Import subtitles…"), true);
    await chooser("Import subtitles", "outside-home-open-again");
    await keys.tap(["Escape"]);
    await eventually(() => !mappedWindowTitled("Import subtitles"), "the chooser gone");
  });

  it("shows the export folder in Settings, changes it in GTK's folder chooser and clears it", async () => {
    const talks = join(disk, "Talks");
    const rowText = () => driver.execute(`return document.querySelector('[aria-labelledby="export-folder-heading"]')?.innerText ?? "";`);
    await driver.navigate(`${DESKTOP_ORIGIN}/app/settings?tab=general`);
    await eventually(async () => (await rowText()).includes(join(disk, "Exports")), "the kept folder in Settings", 15_000);
    assert.equal(await clickButton("Change…"), true);
    await chooser("Choose the export folder", "settings-export-folder-chooser");
    await type(`${talks}/`);
    await keys.tap(["Return"]);
    await eventually(async () => (await rowText()).includes(`Exports now go to ${talks}.`), "the folder changed", 15_000);
    assert.equal(JSON.parse(await readFile(join(app.home, "data", "brevanto", "settings.json"), "utf8")).general.export_directory, talks);
    await driver.execute(`document.getElementById("export-folder-heading")?.scrollIntoView();`);
    await new Promise((done) => setTimeout(done, 1000));
    execFileSync(XSHOT, [await screenshotPath("desktop/settings-export-folder.png")]);

    assert.equal(await clickButton("Clear"), true);
    await eventually(async () => (await rowText()).includes("None: each export asks where to save it."), "the folder cleared", 15_000);
    assert.equal(JSON.parse(await readFile(join(app.home, "data", "brevanto", "settings.json"), "utf8")).general.export_directory, "");
  });

  it("counts the name chosen in the save chooser for that export only: later untitled sessions get files of their own", async () => {
    const later = join(disk, "Later");
    await mkdir(later);
    const newSession = async () => {
      const left = await driver.execute("return location.pathname;");
      assert.equal(await clickButton("New session"), true);
      await eventually(async () => {
        const now = await driver.execute("return location.pathname;");
        return now.startsWith("/app/session/") && now !== left;
      }, "a new session's page", 15_000);
      await eventually(() => pageHas("Import subtitles…"), "its imports and exports", 15_000);
    };

    // No folder is kept: the chooser asks, offering the session's name, and the user picks the folder.
    await newSession();
    await eventually(() => clickButton("Export as Markdown…"), 'the button "Export as Markdown…"', 15_000);
    await chooser("Export as Markdown", "outside-home-markdown-chooser");
    await keys.tap(["Control_L", "a"]);
    await type(join(later, "Untitled session.md"));
    await keys.tap(["Return"]);
    await eventually(() => pageHas(`Saved “Untitled session.md” in ${later}. Later exports go to this folder too.`), "the first export", 15_000);
    const first = await readFile(join(later, "Untitled session.md"), "utf8");

    // Two more untitled sessions, exported without a chooser: each a file of its own.
    for (const name of ["Untitled session (2).md", "Untitled session (3).md"]) {
      await newSession();
      await eventually(() => pageHas(`PDF and Markdown exports are saved in ${later}.`), "the kept folder shown", 15_000);
      assert.equal(await clickButton("Export as Markdown"), true);
      await eventually(() => pageHas(`Saved “${name}” in ${later}.`), `"${name}" exported`, 15_000);
    }
    assert.equal(await readFile(join(later, "Untitled session.md"), "utf8"), first);
    assert.deepEqual((await readdir(later)).sort(), ["Untitled session (2).md", "Untitled session (3).md", "Untitled session.md"]);
    await driver.execute("document.getElementById('session-files-heading')?.scrollIntoView();");
    await new Promise((done) => setTimeout(done, 300));
    execFileSync(XSHOT, [await screenshotPath("desktop/outside-home-third-untitled-export.png")]);
  });
});
