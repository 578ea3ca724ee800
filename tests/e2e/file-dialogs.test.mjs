// The file choosers through the page's bridge on the headless executable: each open and save takes
// the next answer queued by the test (dialog-answers.mjs), a cancel and an empty queue answer null, the
// bad filters are refused before anything is taken, a note window may not ask, and nothing in the
// private home changes.

import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { invokeInPage, openBrowser, openConnectedPage, startBrevanto } from "./harness.mjs";
import { queueDialogAnswers, queuedDialogAnswers } from "./dialog-answers.mjs";
import { changedEntries, homeListing } from "./home-listing.mjs";

const open = (page, options) => invokeInPage(page, "plugin:dialog|open", { options });
const save = (page, options) => invokeInPage(page, "plugin:dialog|save", { options });

describe("file dialogs", () => {
  let app;
  let browser;
  let page;

  before(async () => {
    app = await startBrevanto();
    browser = await openBrowser();
    page = await openConnectedPage(browser, app);
  });

  after(async () => {
    await browser?.close();
    await app?.stop();
  });

  it("answers each open and save with the next queued path, null for a cancel or an empty queue", async () => {
    const before = await homeListing(app.home);
    const wav = "/srv/recordings/Team sync – 3 März.wav";
    await queueDialogAnswers(app, [wav, null, "/srv/recordings", "/srv/exports/Team sync.pdf"]);
    const audio = [{ name: "Audio", extensions: ["wav", "mp3", "M4A"] }];
    assert.deepEqual(await open(page, { title: "Import recording", filters: audio, defaultPath: "/srv" }), { resolved: wav });
    assert.deepEqual(await open(page, { filters: audio }), { resolved: null });
    assert.deepEqual(await open(page, { directory: true }), { resolved: "/srv/recordings" });
    assert.deepEqual(await save(page, { defaultPath: "Team sync.pdf", filters: [{ name: "PDF", extensions: ["pdf"] }] }), {
      resolved: "/srv/exports/Team sync.pdf",
    });
    assert.deepEqual(await queuedDialogAnswers(app), []);
    assert.deepEqual(await save(page, {}), { resolved: null });

    // A filter that is no plain extension is refused, and the queued answer stays for the next chooser.
    await queueDialogAnswers(app, ["/srv/kept.wav"]);
    assert.deepEqual(await open(page, { filters: [{ name: "Sneaky", extensions: ["*/../*"] }] }), {
      refused: "invalid file name extension in a filter: */../*",
      connectionError: false,
    });
    assert.deepEqual(await open(page, {}), { resolved: "/srv/kept.wav" });
    assert.deepEqual(changedEntries(before, await homeListing(app.home)), []);
  });

  it("is refused to a note window", async () => {
    assert.deepEqual(await invokeInPage(page, "plugin:windows|window_show", { window: { type: "note", value: "dialog-note" } }), {
      resolved: null,
    });
    const note = await browser.context.newPage();
    await note.goto(await app.windowUrl("note-dialog-note"));
    await note.waitForFunction(() => import("/assets/bridge.js").then(() => true));
    await queueDialogAnswers(app, ["/srv/not-for-notes.wav"]);
    for (const command of ["open", "save"]) {
      assert.deepEqual(await invokeInPage(note, `plugin:dialog|${command}`, { options: {} }), {
        refused: `Command plugin:dialog|${command} not allowed by ACL`,
        connectionError: false,
      });
    }
    assert.deepEqual(await queuedDialogAnswers(app), ["/srv/not-for-notes.wav"]);
    await note.close();
  });
});
