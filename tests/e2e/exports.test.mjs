// The session page's import and export in Chromium against the real executable: an SRT file chosen in
// the (queued) file dialog becomes the transcript; "Export WebVTT" writes the session folder's
// transcript.vtt from it; "Export as PDF…" without an export folder asks where, keeps that folder and
// writes a PDF that pdftotext reads; "Export as Markdown" then writes the note and transcript beside it,
// and a second time a file of its own, "<title> (2).md", which the notice names; "Show in folder"
// reaches the system's opener (a fake `xdg-open` records it). The home changes only by those files and
// the settings (the folder the back end kept). Settings > General shows the export folder: "Change…"
// keeps a folder chosen in the folder dialog, "Clear" goes back to asking where each export goes (and
// says nothing else). A button ends in an ellipsis only while the dialog will ask. The file chosen in
// the dialog is that export's only: two more untitled sessions beside the first are "(2)" and "(3)".
// Two recordings of the same length, one a new session of its file and one imported into a session
// made first, have the same length in their headers.

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { chmod, mkdir, mkdtemp, readFile, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { queueDialogAnswers } from "./dialog-answers.mjs";
import { eventually, invokeInPage, newSessionInPage, photograph, rows, startWithConnectedPage, watchErrors } from "./harness.mjs";
import { changedEntries, homeListing } from "./home-listing.mjs";
import { toneWav } from "./tone-wav.mjs";

const TITLE = "Q2/Q3 planning: draft";
const SAFE_NAME = "Q2 Q3 planning draft";

const SRT = [
  "1",
  "00:00:01,000 --> 00:00:02,500",
  "<i>Hello</i> &amp; welcome",
  "to the planning",
  "",
  "2",
  "00:01:02,003 --> 00:01:04,000",
  "We ship the beta on Monday.",
  "",
].join("\n");

describe("session import and export", () => {
  let app;
  let page;
  let close;
  let fakeDir;
  let sessionId;
  const pageErrors = [];
  const opened = () => readFile(join(fakeDir, "opened.log"), "utf8").then((text) => text.split("\n").filter(Boolean), () => []);
  const files = () => page.getByRole("region", { name: "Import and export" });

  before(async () => {
    fakeDir = await mkdtemp(join(tmpdir(), "brevanto-e2e-exports-"));
    const fake = join(fakeDir, "xdg-open");
    await writeFile(fake, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${join(fakeDir, "opened.log")}'\n`);
    await chmod(fake, 0o755);
    ({ app, page, close } = await startWithConnectedPage(
      { PATH: `${fakeDir}:${process.env.PATH}`, DBUS_SESSION_BUS_ADDRESS: "" },
      {
        prepareHome: async (home) => {
          await mkdir(join(home, "Exports"));
          await mkdir(join(home, "Minutes"));
          await writeFile(join(home, "talk.srt"), SRT);
        },
      },
    ));
    watchErrors(page, pageErrors);
    sessionId = await newSessionInPage(page, app, TITLE);
    await page.getByRole("textbox", { name: "Notes" }).click();
    await page.keyboard.type("Ask about the budget before Friday");
  });

  after(async () => {
    await close?.();
    if (fakeDir) await rm(fakeDir, { recursive: true, force: true });
  });

  it("imports an SRT file as the transcript and writes its WebVTT file", async () => {
    // A cancelled dialog imports nothing.
    await files().getByRole("button", { name: "Import subtitles…" }).click();
    await eventually(async () => (await files().getByRole("button", { name: "Import subtitles…" }).isEnabled()), "the cancelled import settled");
    assert.deepEqual(rows(app, `SELECT count(*) AS n FROM transcripts WHERE session_id = '${sessionId}'`), [{ n: 0 }]);

    await queueDialogAnswers(app, [join(app.home, "talk.srt")]);
    await files().getByRole("button", { name: "Import subtitles…" }).click();
    await files().getByText("Imported 2 subtitles from “talk.srt” into the transcript.").waitFor();
    const transcript = page.getByRole("region", { name: "Transcript" });
    await transcript.getByText("Hello & welcome to the planning").waitFor();
    await transcript.getByText("We ship the beta on Monday.").waitFor();
    const [row] = rows(app, `SELECT source, words_json FROM transcripts WHERE session_id = '${sessionId}' AND deleted_at IS NULL`);
    assert.equal(row.source, "subtitles");
    assert.deepEqual(
      JSON.parse(row.words_json).map((word) => [word.text, word.start_ms, word.end_ms]),
      [
        ["Hello & welcome to the planning", 1000, 2500],
        ["We ship the beta on Monday.", 62003, 64000],
      ],
    );

    // No export folder yet: the panel offers to keep the one the save dialog will ask for.
    await files().getByRole("checkbox", { name: "Save later exports in the folder I choose" }).waitFor();
    await photograph(page, "exports/subtitles-imported");

    await files().getByRole("button", { name: "Export WebVTT" }).click();
    await files().getByText("Saved the transcript as “transcript.vtt” in the session's folder.").waitFor();
    const vtt = join(app.home, "data", "brevanto", "sessions", sessionId, "transcript.vtt");
    assert.equal(
      await readFile(vtt, "utf8"),
      [
        "WEBVTT",
        "",
        "Speaker 1",
        "00:00:01.000 --> 00:00:02.500",
        "Hello & welcome to the planning",
        "",
        "Speaker 1",
        "00:01:02.003 --> 00:01:04.000",
        "We ship the beta on Monday.",
        "",
      ].join("\n"),
    );
    await files().getByRole("button", { name: "Show in folder" }).click();
    await eventually(async () => (await opened()).includes(join(app.home, "data", "brevanto", "sessions", sessionId)), "the session folder shown");
    assert.deepEqual(pageErrors, []);
  });

  it("exports a PDF into a folder chosen once and kept, then the Markdown file beside it", async () => {
    const exports = join(app.home, "Exports");
    const before = await homeListing(app.home);

    // No export folder: the dialog asks, and the name chosen there is the file's.
    await queueDialogAnswers(app, [join(exports, "Quarterly plan.pdf")]);
    await files().getByRole("button", { name: "Export as PDF…" }).click();
    await files().getByText(`Saved “Quarterly plan.pdf” in ${exports}. Later exports go to this folder too.`).waitFor({ timeout: 60_000 });
    const pdfText = execFileSync("pdftotext", ["-raw", join(exports, "Quarterly plan.pdf"), "-"], { encoding: "utf8" });
    for (const expected of [TITLE, "Memo", "Ask about the budget before Friday", "Transcript", "Speaker 1: Hello & welcome to the planning"]) {
      assert.ok(pdfText.includes(expected), `"${expected}" in the PDF:\n${pdfText}`);
    }
    const settings = await invokeInPage(page, "plugin:settings|load");
    assert.equal(settings.resolved.general.export_directory, exports);
    await files().getByText(`PDF and Markdown exports are saved in ${exports}.`).waitFor();

    // The kept folder takes the next export without a dialog (no ellipsis), named after the title.
    await files().getByRole("button", { name: "Export as PDF", exact: true }).waitFor();
    await files().getByRole("button", { name: "Export as Markdown", exact: true }).click();
    await files().getByText(`Saved “${SAFE_NAME}.md” in ${exports}.`).waitFor();
    const markdown = await readFile(join(exports, `${SAFE_NAME}.md`), "utf8");
    assert.match(markdown, /^# Q2\/Q3 planning: draft\n/);
    assert.ok(markdown.includes("## Memo\n\nAsk about the budget before Friday\n"), markdown);
    assert.ok(markdown.includes("**Speaker 1:** Hello & welcome to the planning\n\n**Speaker 1:** We ship the beta on Monday.\n"), markdown);
    await files().getByRole("button", { name: "Show in folder" }).click();
    await eventually(async () => (await opened()).includes(exports), "the export folder shown");

    // The same title again: a file of its own, named in the notice; the first is left as it was.
    await files().getByRole("button", { name: "Export as Markdown" }).click();
    await files().getByText(`Saved “${SAFE_NAME} (2).md” in ${exports}.`).waitFor();
    assert.equal(await readFile(join(exports, `${SAFE_NAME}.md`), "utf8"), markdown);
    assert.equal(await readFile(join(exports, `${SAFE_NAME} (2).md`), "utf8"), markdown);
    await photograph(page, "exports/session-export-done");

    assert.deepEqual(changedEntries(before, await homeListing(app.home)), [
      "+ Exports/Quarterly plan.pdf",
      `+ Exports/${SAFE_NAME}.md`,
      `+ Exports/${SAFE_NAME} (2).md`,
      "+ data/brevanto/settings.json", // the kept export folder: the first setting saved
    ].sort());
    assert.deepEqual(pageErrors, []);
  });

  it("shows the export folder in Settings, changes it there and clears it", async () => {
    const exports = join(app.home, "Exports");
    const minutes = join(app.home, "Minutes");
    const settingsPage = () => page.goto(new URL("/app/settings?tab=general", app.origin).href);
    const row = () => page.getByRole("group", { name: "Export folder" });
    await settingsPage();
    await row().getByText(exports, { exact: true }).waitFor();
    await queueDialogAnswers(app, [minutes]);
    await row().getByRole("button", { name: "Change…" }).click();
    await row().getByText(`Exports now go to ${minutes}.`).waitFor();
    await row().getByText(minutes, { exact: true }).waitFor();
    await photograph(page, "exports/settings-export-folder");
    assert.equal((await invokeInPage(page, "plugin:settings|load")).resolved.general.export_directory, minutes);

    await page.goto(new URL(`/app/session/${sessionId}`, app.origin).href);
    await files().getByText(`PDF and Markdown exports are saved in ${minutes}.`).waitFor();
    await files().getByRole("button", { name: "Export as Markdown" }).click();
    await files().getByText(`Saved “${SAFE_NAME}.md” in ${minutes}.`).waitFor();

    await settingsPage();
    await row().getByRole("button", { name: "Clear" }).click();
    await row().getByText("Cleared: each export asks where to save it.").waitFor();
    await row().getByText("None: each export asks where to save it.").waitFor();
    await row().getByRole("button", { name: "Choose…" }).waitFor();
    // Nothing there says the exports are saved without asking.
    assert.doesNotMatch(await row().innerText(), /without asking/);
    await photograph(page, "exports/settings-export-folder-cleared");
    assert.equal((await invokeInPage(page, "plugin:settings|load")).resolved.general.export_directory, "");
    // Back to asking: the session page offers to keep the folder the dialog will ask for.
    await page.goto(new URL(`/app/session/${sessionId}`, app.origin).href);
    await files().getByRole("checkbox", { name: "Save later exports in the folder I choose" }).waitFor();
    assert.deepEqual(pageErrors, []);
  });

  it("shows why an export failed, as text", async () => {
    // The kept folder is gone: the export says so.
    await queueDialogAnswers(app, [join(app.home, "Exports", "Again.pdf")]);
    await files().getByRole("button", { name: "Export as PDF…" }).click();
    await files().getByText(`Saved “Again.pdf” in ${join(app.home, "Exports")}. Later exports go to this folder too.`).waitFor({ timeout: 60_000 });
    await rm(join(app.home, "Exports"), { recursive: true });
    await page.reload();
    await files().getByRole("button", { name: "Export as PDF", exact: true }).click();
    await files().getByRole("alert").getByText("The PDF file was not written: The file or folder is not there; it may have been moved or deleted. Choose it again.").waitFor({ timeout: 60_000 });
    assert.deepEqual(pageErrors, []);
  });

  it("counts the file chosen in the save dialog for its own export only: later sessions of that title get files of their own", async () => {
    const later = join(app.home, "Later");
    await mkdir(later);
    await page.goto(new URL("/app/settings?tab=general", app.origin).href);
    await page.getByRole("group", { name: "Export folder" }).getByRole("button", { name: "Clear" }).click();
    await page.getByRole("group", { name: "Export folder" }).getByText("None: each export asks where to save it.").waitFor();

    // The first untitled session: the dialog offers its name, the user picks the folder and keeps it.
    await newSessionInPage(page, app, "");
    await page.getByRole("textbox", { name: "Notes" }).click();
    await page.keyboard.type("The first session's decisions");
    await queueDialogAnswers(app, [join(later, "Untitled session.md")]);
    await files().getByRole("button", { name: "Export as Markdown…", exact: true }).click();
    await files().getByText(`Saved “Untitled session.md” in ${later}. Later exports go to this folder too.`).waitFor();
    const first = await readFile(join(later, "Untitled session.md"), "utf8");
    assert.ok(first.includes("The first session's decisions"), first);

    // Two other untitled sessions, exported without a dialog: neither replaces the first one's file.
    for (const [name, note] of [["Untitled session (2).md", "The second one"], ["Untitled session (3).md", "The third one"]]) {
      await newSessionInPage(page, app, "");
      await page.getByRole("textbox", { name: "Notes" }).click();
      await page.keyboard.type(note);
      await files().getByRole("button", { name: "Export as Markdown", exact: true }).click();
      await files().getByText(`Saved “${name}” in ${later}.`).waitFor();
      assert.ok((await readFile(join(later, name), "utf8")).includes(note));
    }
    assert.equal(await readFile(join(later, "Untitled session.md"), "utf8"), first);
    await photograph(page, "exports/third-untitled-session-exported");
    assert.deepEqual(pageErrors, []);
  });

  it("gives two recordings of the same length the same length in their headers", async () => {
    const later = join(app.home, "Later");
    const wav = join(app.home, "Standup.wav");
    await writeFile(wav, toneWav(2));
    const header = async (name) => (await readFile(join(later, name), "utf8")).split("\n")[2];

    // A new session made of the file, dated from it.
    await page.goto(new URL("/app", app.origin).href);
    await queueDialogAnswers(app, [wav]);
    await page.getByRole("button", { name: "Import recording…" }).click();
    await page.waitForURL(/\/app\/session\//, { timeout: 60_000 });
    await page.getByText("0:02", { exact: false }).first().waitFor();
    await files().getByRole("button", { name: "Export as Markdown", exact: true }).click();
    await files().getByText(`Saved “Standup.md” in ${later}.`).waitFor();

    // The same file into a session the user made first, which keeps its own date.
    await newSessionInPage(page, app, "Standup again");
    await queueDialogAnswers(app, [wav]);
    await page.getByRole("button", { name: "Import audio…" }).click();
    await page.getByText("0:02", { exact: false }).first().waitFor({ timeout: 60_000 });
    await files().getByRole("button", { name: "Export as Markdown", exact: true }).click();
    await files().getByText(`Saved “Standup again.md” in ${later}.`).waitFor();

    assert.match(await header("Standup.md"), / · Less than a minute$/);
    assert.match(await header("Standup again.md"), / · Less than a minute$/);
    assert.deepEqual(pageErrors, []);
  });
});
