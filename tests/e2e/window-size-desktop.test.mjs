// The GTK window at the size it opens with (under xvfb-run, through WebKitGTK's WebDriver), as a new
// user meets it: on a first launch every onboarding step's Back and Continue are in view, the
// Transcription step says what a recording is without a provider, and a saved key's line is not cut;
// the session list's New session and Import recording…, the sidebar's folders below four recent
// sessions, the session page's Record and exports (in view, or the page showing its scroll bar); an
// export through GTK's save dialog names the saved file in view and points to Settings once; a session
// picked far down a long list opens at the top of its page; each Settings tab's main button.
// Photographed at that size (`window-size/`).

import assert from "node:assert/strict";
import { mkdtemp, readdir, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { DESKTOP_ORIGIN, eventually, openDesktopSession, photographWindowAsIs } from "./harness.mjs";
import { assertSeen, assertSeenOrScrollBar, placeInWindow } from "./in-view.mjs";
import { SETTINGS_MAIN_BUTTONS } from "./window-size.mjs";
import { mappedWindowTitled, xkeysClient } from "./xkeys.mjs";

// The window renders in software under Xvfb: on a loaded machine a screen can take several seconds.
const LIMIT_MS = 20_000;
const KEYSYMS = { "/": "slash", "-": "minus", ".": "period", " ": "space", _: "underscore" };

describe("the desktop window at its own size", () => {
  let keys;
  let driver;
  let close;
  let size;
  let exportsDir;

  const inPage = (script, what, ...args) => eventually(() => driver.execute(script, ...args), what, LIMIT_MS);
  const heading = (text) => inPage("return document.querySelector('h1')?.textContent.trim() === arguments[0];", `the heading "${text}"`, text);
  const button = (name) =>
    inPage("return [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === arguments[0] && !b.disabled) ?? null;", `the button "${name}"`, name);
  const press = async (name) => driver.click(await button(name));
  const place = (target) => placeInWindow(driver, target);
  const seen = async (name, what = `"${name}"`) => assertSeen(await eventually(() => place({ text: name }), what, LIMIT_MS), what);
  const shoot = (name) => photographWindowAsIs(driver, `window-size/${name}`, size.width, size.height);
  const pageHas = (text) => driver.execute("return document.body.innerText.includes(arguments[0]);", text);
  const type = async (text) => {
    for (const char of text) {
      const shifted = /[A-Z_]/.test(char);
      await keys.tap(shifted ? ["Shift_L", KEYSYMS[char] ?? char] : [KEYSYMS[char] ?? char]);
    }
  };

  before(async () => {
    exportsDir = await mkdtemp(join(tmpdir(), "brevanto-e2e-window-size-"));
    keys = xkeysClient();
    ({ session: driver, close } = await openDesktopSession({}, { firstRun: true }));
    await heading("Welcome to Brevanto");
    size = await driver.execute("return { width: innerWidth, height: innerHeight };");
  });

  after(async () => {
    keys?.close();
    await close?.();
    if (exportsDir) await rm(exportsDir, { recursive: true, force: true });
  });

  it("keeps every onboarding step's Back and Continue in view, and says what a recording is without a provider", async () => {
    assert.ok(size.height <= 600, `the window opens ${JSON.stringify(size)}`);
    await seen("Continue", "Welcome's Continue");
    await press("Continue");
    await heading("Microphone and computer sound");
    await inPage("return document.querySelectorAll('.permission-row button').length === 2;", "both permissions answered");
    for (const name of ["Back", "Continue"]) await seen(name, `the permissions' ${name}`);
    await press("Continue");

    await heading("Transcription");
    const withoutProvider = { selector: "p", text: "Without a provider, recordings are audio only", exact: false };
    assertSeen(await eventually(() => place(withoutProvider), "what a recording is without a provider", LIMIT_MS), "what a recording is without a provider");
    for (const name of ["Back", "Continue"]) await seen(name, `Transcription's ${name} without a provider`);
    await shoot("onboarding-no-provider");

    const deepgram = await inPage(
      "return [...document.querySelectorAll('select option')].find((o) => o.textContent.trim() === 'Deepgram') ?? null;",
      "the provider Deepgram",
    );
    await driver.click(deepgram);
    const keyField = await inPage("return [...document.querySelectorAll('label')].find((l) => l.textContent.trim() === 'Deepgram API key')?.control ?? null;", "the key's field");
    await eventually(async () => (await place(withoutProvider)) === null, "the audio-only line gone once a provider is chosen", LIMIT_MS);
    for (const name of ["Back", "Continue"]) await seen(name, `Transcription's ${name} with a provider`);
    await driver.type(keyField, "e2e-window-size-key");
    await press("Save key");
    const saved = { selector: "p.notice", text: "key saved", exact: false };
    assertSeen(await eventually(() => place(saved), "the line of the key saved", LIMIT_MS), "the line of the key saved");
    for (const name of ["Back", "Continue"]) await seen(name, `Transcription's ${name} after the key's save`);
    await shoot("onboarding-key-saved");
    await press("Continue");

    await heading("Account");
    for (const name of ["Back", "Continue"]) await seen(name, `Account's ${name}`);
    await press("Continue");
    await heading("Done");
    for (const name of ["Back", "Done"]) await seen(name, `the last step's ${name}`);
    await press("Done");
    await heading("Sessions");
  });

  it("keeps the session list's buttons, the sidebar's folders and the session page's Record in view", async () => {
    for (const name of ["New session", "Import recording…"]) await seen(name, `the session list's ${name}`);
    // Four sessions opened: "Recent" lists them above the folders.
    for (let i = 0; i < 4; i += 1) {
      await driver.navigate(`${DESKTOP_ORIGIN}/app`);
      await heading("Sessions");
      const before = await driver.execute("return location.pathname;");
      await press("New session");
      await inPage("return location.pathname.startsWith('/app/session/') && location.pathname !== arguments[0];", "a new session's page", before);
      await inPage("return document.querySelectorAll('#recent-heading + * a').length === arguments[0];", `${i + 1} recent sessions`, i + 1);
    }
    const folders = await place({ selector: "#folders-heading" });
    assertSeen(folders, "the sidebar's Folders");
    await seen("New folder", "the sidebar's New folder");
    const recent = await place({ selector: "#recent-heading + * li:last-child a" });
    assertSeenOrScrollBar(recent, "the last recent session");

    await seen("Record", "the session page's Record");
    for (const name of ["Import subtitles…", "Export WebVTT", "Export as PDF…", "Export as Markdown…"]) {
      assertSeenOrScrollBar(await eventually(() => place({ text: name }), name, LIMIT_MS), `the session page's ${name}`);
    }
    await shoot("session-page");
  });

  it("names the file an export through the save dialog wrote, in view, and points to Settings once", async () => {
    // As a user who scrolled down to the exports: the button at the window's bottom edge.
    const exportButton = await button("Export as Markdown…");
    await driver.execute("arguments[0].scrollIntoView({ block: 'end' });", exportButton);
    await driver.click(exportButton);
    const chooser = await eventually(() => mappedWindowTitled("Export as Markdown"), "the save dialog", LIMIT_MS);
    // No window manager gives the dialog the focus: the test does.
    assert.equal(await keys.send(`focus ${chooser}`), "ok");
    await keys.tap(["Control_L", "a"]);
    await type(join(exportsDir, "Untitled session.md"));
    await keys.tap(["Return"]);
    await eventually(() => pageHas("Saved “Untitled session.md”"), "the export done", LIMIT_MS);
    assert.deepEqual(await readdir(exportsDir), ["Untitled session.md"]);
    assertSeen(await place({ selector: ".files-done p", text: "Saved “Untitled session.md”", exact: false }), "the line naming the saved file");
    const mentions = await driver.execute("return document.body.innerText.split('You can change').length - 1;");
    assert.equal(mentions, 1, "the page says once that Settings changes the export folder");
    await shoot("export-done");
  });

  it("opens a session picked far down a long list at the top of its page", async () => {
    const many =
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40) " +
      "INSERT INTO sessions (id, title, created_at) SELECT printf('f0000000-0000-4000-8000-%012d', i), printf('Meeting %03d', i), " +
      "strftime('%Y-%m-%dT%H:%M:%fZ', '2026-01-01', printf('-%d minutes', i)) FROM n;";
    const written = await driver.executeAsync(`const bridge = await import("/assets/bridge.js"); return await bridge.invoke("plugin:db|execute", { sql: arguments[0], params: [] });`, many);
    assert.ok(!("refused" in (written ?? {})), JSON.stringify(written));
    await driver.navigate(`${DESKTOP_ORIGIN}/app`);
    await heading("Sessions");
    const link = await inPage("return [...document.querySelectorAll('.session-item')].find((a) => a.textContent.includes('Meeting 040')) ?? null;", "Meeting 040 in the list");
    // As a user scrolls down to it.
    await driver.execute("arguments[0].scrollIntoView({ block: 'end' });", link);
    const scrolled = await driver.execute("return window.scrollY;");
    assert.ok(scrolled > size.height, `the list scrolled ${scrolled} px`);
    await driver.click(link);
    await inPage(`return document.querySelector('[aria-label="Session title"]')?.value === "Meeting 040";`, "Meeting 040's page");
    assert.equal(await driver.execute("return window.scrollY;"), 0);
    await inPage("return !document.body.innerText.includes('Loading the editor');", "the note's editor");
    await shoot("session-page-from-far-down");
  });

  it("keeps each Settings tab's main button in view, or shows the page's scroll bar", async () => {
    for (const { tab, button: name } of SETTINGS_MAIN_BUTTONS) {
      await driver.navigate(`${DESKTOP_ORIGIN}/app/settings?tab=${tab}`);
      const found = await eventually(() => place({ text: name }), `Settings > ${tab}: "${name}"`, LIMIT_MS);
      assertSeenOrScrollBar(found, `Settings > ${tab}: "${name}"`);
    }
  });
});
