// Files outside the home folder, as a user meets them on the session page: subtitles and a recording
// imported from another disk (a folder outside the home, as /media or /mnt would be), "Export as PDF…"
// into a folder there that is kept, then "Export as Markdown" into the same folder. Each file is chosen
// in the back end's file chooser (answered through its test seam); the back end remembers the answers.
// The home changes only by the library's own files and the kept folder.

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdir, mkdtemp, readFile, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { queueDialogAnswers } from "./dialog-answers.mjs";
import { invokeInPage, newSessionInPage, photograph, rows, startWithConnectedPage, watchErrors } from "./harness.mjs";
import { changedEntries, homeListing } from "./home-listing.mjs";
import { toneWav } from "./tone-wav.mjs";

const SRT = "1\n00:00:01,000 --> 00:00:03,000\nThe talk starts on the other disk.\n";

describe("files outside the home folder", () => {
  let app;
  let page;
  let close;
  let disk;
  let sessionId;
  let beforeHome;
  const pageErrors = [];
  const files = () => page.getByRole("region", { name: "Import and export" });

  before(async () => {
    disk = await mkdtemp(join(tmpdir(), "brevanto-e2e-media-"));
    await mkdir(join(disk, "Talks"));
    await writeFile(join(disk, "Talks", "speech-import.srt"), SRT);
    await writeFile(join(disk, "Talks", "speech-import.wav"), toneWav(2));
    await mkdir(join(disk, "Exports"));
    ({ app, page, close } = await startWithConnectedPage({}, { prepareHome: (home) => mkdir(join(home, "Documents")) }));
    watchErrors(page, pageErrors);
    beforeHome = await homeListing(app.home);
    sessionId = await newSessionInPage(page, app, "Speech import");
  });

  after(async () => {
    await close?.();
    if (disk) await rm(disk, { recursive: true, force: true });
  });

  it("imports subtitles from another disk", async () => {
    await queueDialogAnswers(app, [join(disk, "Talks", "speech-import.srt")]);
    await files().getByRole("button", { name: "Import subtitles…" }).click();
    await files().getByText("Imported 1 subtitle from “speech-import.srt” into the transcript.").waitFor();
    await page.getByRole("region", { name: "Transcript" }).getByText("The talk starts on the other disk.").waitFor();
  });

  it("exports a PDF into a folder there, keeps it, and writes the Markdown file beside it", async () => {
    const exports = join(disk, "Exports");
    await queueDialogAnswers(app, [join(exports, "speech-import.pdf")]);
    await files().getByRole("button", { name: "Export as PDF…" }).click();
    await files().getByText(`Saved “speech-import.pdf” in ${exports}. Later exports go to this folder too.`).waitFor({ timeout: 60_000 });
    const text = execFileSync("pdftotext", ["-raw", join(exports, "speech-import.pdf"), "-"], { encoding: "utf8" });
    assert.ok(text.includes("Speech import") && text.includes("The talk starts on the other disk."), text);
    await files().getByText(`PDF and Markdown exports are saved in ${exports}.`).waitFor();

    await files().getByRole("button", { name: "Export as Markdown" }).click();
    await files().getByText(`Saved “Speech import.md” in ${exports}.`).waitFor();
    const markdown = await readFile(join(exports, "Speech import.md"), "utf8");
    assert.match(markdown, /^# Speech import\n/);
    assert.ok(markdown.includes("The talk starts on the other disk."), markdown);
    await photograph(page, "outside-home/exported");
    assert.deepEqual((await invokeInPage(page, "plugin:settings|load")).resolved.general.export_directory, exports);
  });

  it("imports a recording from the same disk as a new session", async () => {
    await page.goto(new URL("/app", app.origin).href);
    await queueDialogAnswers(app, [join(disk, "Talks", "speech-import.wav")]);
    await page.getByRole("button", { name: "Import recording…" }).first().click();
    await page.waitForURL(/\/app\/session\//, { timeout: 60_000 });
    const imported = decodeURIComponent(new URL(page.url()).pathname.split("/").pop());
    assert.notEqual(imported, sessionId);
    assert.deepEqual(rows(app, `SELECT title FROM sessions WHERE id = '${imported}'`), [{ title: "speech-import" }]);
    await photograph(page, "outside-home/recording-imported");

    // Outside the library, the home changed only by the kept export folder.
    const changes = changedEntries(beforeHome, await homeListing(app.home)).filter((entry) => !entry.includes("data/brevanto/sessions/"));
    assert.deepEqual(changes, ["+ data/brevanto/settings.json"]);
    assert.deepEqual(pageErrors, []);
  });
});
