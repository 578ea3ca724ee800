// A browser's user of the headless executable, whose back end shows no file chooser (the test queue of
// dialog-answers.mjs is not named): every import is picked with Chromium's own file chooser and sent to
// the session's folder over the page's server, every export is a download the browser saves (and,
// with an export folder set, a copy there too), an attachment opens in a tab or downloads, and "Show in
// folder" says where the file is. The upload route refuses a request without the page's token.

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdir, mkdtemp, readFile, readdir, rm, stat, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { eventually, newSessionInPage, openBrowser, openConnectedPage, photograph, rows, startBrevanto, watchErrors } from "./harness.mjs";

const TITLE = "Roadmap: Q3/Q4 review";
const SAFE_NAME = "Roadmap Q3 Q4 review";
const LIMIT_MS = 30_000;

const SRT = ["1", "00:00:01,000 --> 00:00:02,500", "Welcome to the review", "", "2", "00:00:04,000 --> 00:00:06,000", "We ship in October.", ""].join("\n");

// A 2x2 PNG, enough for the browser to show it.
const PNG = Buffer.from(
  "iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAEElEQVR4nGP4zwAE/xkgFAAb8gP91pbyKwAAAABJRU5ErkJggg==",
  "base64",
);

async function startBrowserUser(prepareHome) {
  const app = await startBrevanto({}, { prepareHome, testChoosers: false });
  const browser = await openBrowser();
  const page = await openConnectedPage(browser, app);
  return {
    app,
    page,
    browser,
    close: async () => {
      await browser.close();
      await app.stop();
    },
  };
}

/** Clicks `button` and gives the file chooser's answer `file`. */
async function pickWith(page, button, file) {
  const [chooser] = await Promise.all([page.waitForEvent("filechooser"), button.click()]);
  await chooser.setFiles(file);
}

/** Clicks `button` and gives the download's name and saved bytes. */
async function downloadOf(page, button, dir) {
  const [download] = await Promise.all([page.waitForEvent("download", { timeout: LIMIT_MS }), button.click()]);
  const saved = join(dir, download.suggestedFilename());
  await download.saveAs(saved);
  return { name: download.suggestedFilename(), saved, bytes: await readFile(saved) };
}

describe("files in a browser tab", () => {
  let user;
  let app;
  let page;
  let files;
  let vault;
  let sessionId;
  const pageErrors = [];
  const panel = () => page.getByRole("region", { name: "Import and export" });
  const sessionFolder = (id) => join(vault, "sessions", id);

  before(async () => {
    files = await mkdtemp(join(tmpdir(), "brevanto-e2e-browser-files-"));
    await writeFile(join(files, "review.srt"), SRT);
    await writeFile(join(files, "whiteboard.png"), PNG);
    await writeFile(join(files, "agenda.html"), "<script>document.title='ran'</script><h1>Agenda</h1>\n");
    execFileSync("espeak-ng", ["-w", join(files, "Design call.wav"), "The design call about the new release."]);
    // Last written long ago: a new session is dated from the browser's time of the file.
    execFileSync("touch", ["-d", "2024-05-06 10:00:00 UTC", join(files, "Design call.wav")]);
    user = await startBrowserUser();
    ({ app, page } = user);
    vault = join(app.home, "data", "brevanto");
    watchErrors(page, pageErrors);
    sessionId = await newSessionInPage(page, app, TITLE);
    await page.getByRole("textbox", { name: "Notes" }).click();
    await page.keyboard.type("Decide the launch date");
  });

  after(async () => {
    await user?.close();
    if (files) await rm(files, { recursive: true, force: true });
  });

  it("imports subtitles picked in the browser from the app's own copy in the session's folder", async () => {
    await pickWith(page, panel().getByRole("button", { name: "Import subtitles…" }), join(files, "review.srt"));
    await panel().getByText("Imported 2 subtitles from “review.srt” into the transcript.").waitFor({ timeout: LIMIT_MS });
    await page.getByRole("region", { name: "Transcript" }).getByText("We ship in October.").waitFor();
    assert.equal(await readFile(join(sessionFolder(sessionId), "imports", "review.srt"), "utf8"), SRT);
    assert.deepEqual(rows(app, `SELECT source FROM transcripts WHERE session_id = '${sessionId}' AND deleted_at IS NULL`), [{ source: "subtitles" }]);
    // The page never asked the back end for a chooser: none would be answered.
    assert.ok(!app.stderr.join("").includes("dialog_answers"));
  });

  it("downloads the PDF and the Markdown export without writing them anywhere else", async () => {
    await panel().getByText("PDF and Markdown exports are downloaded by your browser.").waitFor();
    assert.equal(await panel().getByRole("checkbox").count(), 0);
    // No dialog asks where: no ellipsis.
    const pdf = await downloadOf(page, panel().getByRole("button", { name: "Export as PDF", exact: true }), files);
    assert.equal(pdf.name, `${SAFE_NAME}.pdf`);
    assert.equal(pdf.bytes.subarray(0, 5).toString(), "%PDF-");
    const text = execFileSync("pdftotext", ["-raw", pdf.saved, "-"], { encoding: "utf8" });
    assert.match(text, /Decide the launch date/);
    assert.match(text, /We ship in October\./);
    await panel().getByText(`Downloaded “${SAFE_NAME}.pdf”.`).waitFor();
    await photograph(page, "browser-files/exports");

    const md = await downloadOf(page, panel().getByRole("button", { name: "Export as Markdown" }), files);
    assert.equal(md.name, `${SAFE_NAME}.md`);
    assert.match(md.bytes.toString(), /Decide the launch date/);
    await panel().getByText(`Downloaded “${SAFE_NAME}.md”.`).waitFor();
    await assert.rejects(stat(join(app.home, "Documents")));
  });

  it("says where the WebVTT file is instead of opening a folder", async () => {
    await panel().getByRole("button", { name: "Export WebVTT" }).click();
    await panel().getByRole("button", { name: "Show in folder" }).click();
    await panel().getByText(`“transcript.vtt” is in ${sessionFolder(sessionId)}, on the computer Brevanto runs on.`).waitFor();
  });

  it("opens an image attachment in a tab and downloads one the browser could run", async () => {
    const input = page.getByLabel("Add files");
    await input.setInputFiles([join(files, "whiteboard.png"), join(files, "agenda.html")]);
    const listed = page.getByRole("list", { name: "Attached files" });
    await listed.getByRole("button", { name: "agenda.html", exact: true }).waitFor();

    const [tab] = await Promise.all([page.context().waitForEvent("page"), listed.getByRole("button", { name: "whiteboard.png", exact: true }).click()]);
    await tab.waitForLoadState();
    assert.match(decodeURIComponent(tab.url()), new RegExp(`/asset/${sessionFolder(sessionId)}/attachments/whiteboard\\.png\\?token=`));
    assert.equal(await tab.evaluate(() => document.querySelector("img")?.naturalWidth), 2);
    await tab.close();

    const html = await downloadOf(page, listed.getByRole("button", { name: "agenda.html", exact: true }), files);
    assert.equal(html.name, "agenda.html");
    assert.match(html.bytes.toString(), /<h1>Agenda<\/h1>/);
    assert.notEqual(await page.title(), "ran");
  });

  it("refuses a recording past the upload's limit before sending it", async () => {
    await page.goto(new URL("/app", app.origin).href);
    const huge = join(files, "All day.wav");
    execFileSync("truncate", ["-s", "5000000000", huge]); // sparse: no disk used
    await pickWith(page, page.getByRole("button", { name: "Import recording…" }), huge);
    await page
      .getByText("The recording was not imported: This file is 5 GB; files up to 4 GB can be sent to Brevanto from the browser. Choose another file or try again.")
      .waitFor();
    await rm(huge);
    await photograph(page, "browser-files/too-large");
  });

  it("leaves nothing of a recording that is refused, neither a session nor the browser's copy", async () => {
    const notAudio = join(files, "Minutes.wav");
    await writeFile(notAudio, "These are minutes, not a recording.\n");
    const refusal = /^The recording was not imported: The file holds no audio Brevanto can read/;
    const sessions = join(vault, "sessions");
    const listing = async () => (await readdir(sessions, { recursive: true }).catch(() => [])).sort();
    const before = await listing();
    const count = () => rows(app, "SELECT count(*) AS n FROM sessions")[0].n;
    const known = count();
    await page.goto(new URL("/app", app.origin).href);
    await pickWith(page, page.getByRole("button", { name: "Import recording…" }), notAudio);
    await page.getByText(refusal).waitFor({ timeout: LIMIT_MS });
    await photograph(page, "browser-files/refused-recording");
    assert.equal(count(), known, "no session row, not even a deleted one");
    assert.deepEqual(await listing(), before);

    // Into a session: its folder keeps what it had, and no copy of the refused file.
    await page.goto(new URL(`/app/session/${sessionId}`, app.origin).href);
    await pickWith(page, page.getByRole("button", { name: "Import audio…" }), notAudio);
    await page.getByText(refusal).waitFor({ timeout: LIMIT_MS });
    assert.deepEqual(await listing(), before);
    await rm(notAudio);
  });

  it("imports a recording picked in the browser as a new session, with the upload's progress", async () => {
    await page.goto(new URL("/app", app.origin).href);
    await page.evaluate(() => {
      window.importBars = [];
      new MutationObserver(() => {
        for (const bar of document.querySelectorAll('[role="progressbar"]')) {
          const label = bar.getAttribute("aria-label");
          if (window.importBars.at(-1) !== label) window.importBars.push(label);
        }
      }).observe(document.body, { subtree: true, childList: true, attributes: true });
    });
    await pickWith(page, page.getByRole("button", { name: "Import recording…" }), join(files, "Design call.wav"));
    await page.getByRole("region", { name: "Recorded audio" }).waitFor({ timeout: LIMIT_MS });
    const imported = decodeURIComponent(new URL(page.url()).pathname.split("/").pop());
    assert.notEqual(imported, sessionId);
    assert.deepEqual(await page.evaluate(() => window.importBars.filter((label) => label.endsWith("progress")).slice(0, 1)), ["Upload progress"]);
    const [session] = rows(app, `SELECT title, started_at, ended_at FROM sessions WHERE id = '${imported}'`);
    assert.equal(session.title, "Design call");
    assert.equal(session.ended_at, "2024-05-06T10:00:00.000Z");
    assert.ok(Date.parse(session.started_at) < Date.parse(session.ended_at));
    const folder = sessionFolder(imported);
    assert.deepEqual((await readdir(join(folder, "imports"))).sort(), ["Design call.wav"]);
    assert.ok((await stat(join(folder, "audio.mp3"))).size > 0);

    const recording = page.getByRole("region", { name: "Recorded audio" });
    await recording.getByRole("button", { name: "Show in folder" }).click();
    await recording.getByText(`The recording is in ${folder}, on the computer Brevanto runs on.`).waitFor();
    const audio = await downloadOf(page, recording.getByRole("button", { name: "Download" }), files);
    assert.equal(audio.name, "audio.mp3");
    assert.deepEqual(audio.bytes, await readFile(join(folder, "audio.mp3")));
    await photograph(page, "browser-files/recording");
  });

  it("imports audio into a session that has none", async () => {
    await page.goto(new URL(`/app/session/${sessionId}`, app.origin).href);
    await pickWith(page, page.getByRole("button", { name: "Import audio…" }), join(files, "Design call.wav"));
    await page.getByRole("region", { name: "Recorded audio" }).waitFor({ timeout: LIMIT_MS });
    assert.deepEqual(rows(app, `SELECT title FROM sessions WHERE id = '${sessionId}'`), [{ title: TITLE }]);
    assert.ok((await stat(join(sessionFolder(sessionId), "audio.mp3"))).size > 0);
    assert.deepEqual((await readdir(join(sessionFolder(sessionId), "imports"))).sort(), ["Design call.wav", "review.srt"]);
  });

  it("takes uploads only from the page's window", async () => {
    const target = `${app.origin}/upload/session-file?sessionId=${sessionId}&name=sneaky.wav`;
    for (const url of [target, `${target}&token=not-the-token`]) {
      const answer = await fetch(url, { method: "POST", headers: { Origin: app.origin }, body: "RIFF" });
      assert.equal(answer.status, 403);
    }
    const token = new URL(app.url).searchParams.get("token");
    const foreign = await fetch(`${target}&token=${token}`, { method: "POST", headers: { Origin: "http://evil.example" }, body: "RIFF" });
    assert.equal(foreign.status, 403);
    assert.ok(!(await readdir(join(sessionFolder(sessionId), "imports"))).includes("sneaky.wav"));
    assert.deepEqual(pageErrors, []);
  });
});

describe("exports in a browser tab with an export folder", () => {
  let user;
  let files;

  before(async () => {
    files = await mkdtemp(join(tmpdir(), "brevanto-e2e-browser-exports-"));
    user = await startBrowserUser(async (home) => {
      await mkdir(join(home, "Exports"));
      await mkdir(join(home, "data", "brevanto"), { recursive: true });
      await writeFile(join(home, "data", "brevanto", "settings.json"), JSON.stringify({ general: { export_directory: join(home, "Exports") } }));
    });
  });

  after(async () => {
    await user?.close();
    if (files) await rm(files, { recursive: true, force: true });
  });

  it("downloads the export and writes it into the export folder as the window does", async () => {
    const { app, page } = user;
    await newSessionInPage(page, app, TITLE);
    await page.getByRole("textbox", { name: "Notes" }).click();
    await page.keyboard.type("Book the venue");
    const panel = page.getByRole("region", { name: "Import and export" });
    const folder = join(app.home, "Exports");
    await panel.getByText(`PDF and Markdown exports are downloaded by your browser and saved in ${folder}.`).waitFor();
    const md = await downloadOf(page, panel.getByRole("button", { name: "Export as Markdown" }), files);
    await panel.getByText(`Downloaded “${SAFE_NAME}.md”, and saved it in ${folder}.`).waitFor();
    assert.deepEqual(await readFile(join(folder, `${SAFE_NAME}.md`)), md.bytes);
    await panel.getByRole("button", { name: "Show in folder" }).click();
    await panel.getByText(`“${SAFE_NAME}.md” is in ${folder}, on the computer Brevanto runs on.`).waitFor();
    // Again: the folder's copy is a file of its own, the first left as it was.
    await downloadOf(page, panel.getByRole("button", { name: "Export as Markdown" }), files);
    await panel.getByText(`Downloaded “${SAFE_NAME}.md”, and saved it in ${folder} as “${SAFE_NAME} (2).md”.`).waitFor();
    assert.deepEqual(await readFile(join(folder, `${SAFE_NAME} (2).md`)), md.bytes);
    assert.deepEqual(await readFile(join(folder, `${SAFE_NAME}.md`)), md.bytes);
    await photograph(page, "browser-files/export-folder");
  });

  it("shows the export folder in Settings, which a browser tab can clear but not change", async () => {
    const { app, page } = user;
    const folder = join(app.home, "Exports");
    await page.goto(new URL("/app/settings?tab=general", app.origin).href);
    const row = page.getByRole("group", { name: "Export folder" });
    await row.getByText(folder, { exact: true }).waitFor();
    await row.getByText("Choose another folder in Brevanto's own window.").waitFor();
    assert.equal(await row.getByRole("button", { name: "Change…" }).count(), 0);
    await photograph(page, "browser-files/settings-export-folder");
    await row.getByRole("button", { name: "Clear" }).click();
    await row.getByText("None: exports are only downloaded by your browser.").waitFor();
    assert.equal(JSON.parse(await readFile(join(app.home, "data", "brevanto", "settings.json"), "utf8")).general.export_directory, "");
  });
});
