// A hostile page and the exports: it may write a new PDF or Markdown file into the export folder the
// user kept and nowhere else (the folder is the stored one: a page's save of the setting does not move
// it), and never over a file there: an export takes the first free name. Dot files, the app's own
// settings.json, a relative path and a folder below the export folder are refused with a sentence that
// says why; so are a note past the size bound and one nested 50,000 deep. The home is the same
// afterwards, and a legitimate export still lands. Without a kept folder, ~/Documents is no export
// folder: its files are neither replaced nor joined by new ones, and only the file chosen in the save
// dialog is written. When the app is killed during an export, the typesetter goes with it, the next
// start sweeps its temporary folder, and the library opens.

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync } from "node:fs";
import { mkdir, readFile, readdir, writeFile } from "node:fs/promises";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { childrenNamed, isAlive } from "./child-processes.mjs";
import { queueDialogAnswers } from "./dialog-answers.mjs";
import { eventually, invokeInPage, openBrowser, openConnectedPage, startBrevanto } from "./harness.mjs";
import { changedEntries, homeListing } from "./home-listing.mjs";

const notes = { enhancedMd: "## Decisions\n\nShip it." };
const listing = (home) => homeListing(home);

describe("hardening: the export writes only PDFs into the export folder", () => {
  let browser;
  let app;
  let page;
  let home;
  let exportsDir;
  let dataDir;
  const exportTo = (path, input = notes) => invokeInPage(page, "plugin:export|export", { path, input });
  const saveSettings = (settings) => invokeInPage(page, "plugin:settings|save", { settings });

  before(async () => {
    browser = await openBrowser();
    app = await startBrevanto(
      {},
      {
        prepareHome: async (dir) => {
          await writeFile(join(dir, ".bashrc"), "export PATH=$HOME/bin:$PATH\n");
          await mkdir(join(dir, "Exports", "Archive"), { recursive: true });
          await writeFile(join(dir, "Exports", "minutes.pdf"), "my own minutes, not a PDF");
          await writeFile(join(dir, "Exports", "Archive", "2025.pdf"), "%PDF-1.4 last year's minutes");
          await mkdir(join(dir, "data", "brevanto"), { recursive: true });
          await writeFile(
            join(dir, "data", "brevanto", "settings.json"),
            JSON.stringify({ general: { export_directory: join(dir, "Exports") } }),
          );
        },
      },
    );
    page = await openConnectedPage(browser, app);
    home = app.home;
    exportsDir = join(home, "Exports");
    dataDir = join(home, "data", "brevanto");
    assert.deepEqual(await invokeInPage(page, "plugin:db|wait_until_ready"), { resolved: null });
  });

  after(async () => {
    await browser?.close();
    await app?.stop();
  });

  it("refuses dot files, the app's own files, relative paths, folders below the export folder and inputs past the bounds", async () => {
    const before = await listing(home);
    const bashrc = join(home, ".bashrc");
    const settings = join(dataDir, "settings.json");
    const notPdfName = (path) => `Export refused: "${path}" is not the name of a PDF file: the name must end in ".pdf".`;
    const cases = [
      { path: bashrc, refused: notPdfName(bashrc) },
      { path: settings, refused: notPdfName(settings) },
      {
        path: join(dataDir, "settings.pdf"),
        refused: `Export refused: "${join(dataDir, "settings.pdf")}" is inside the app's own data folder, which an export never writes to. Choose a folder outside it.`,
      },
      {
        path: "meeting.pdf",
        refused: `Export refused: "meeting.pdf" is not a full path. PDFs are saved in the export folder, "${exportsDir}", or where you choose in the save dialog.`,
      },
      {
        path: `${exportsDir}/../.bashrc.pdf`,
        refused:
          `Export refused: "${exportsDir}/../.bashrc.pdf" is not in the export folder, "${exportsDir}", and was not chosen in the save dialog. ` +
          "Export again and choose the place in the dialog.",
      },
      {
        path: join(exportsDir, "Archive", "2025.pdf"),
        refused:
          `Export refused: "${join(exportsDir, "Archive", "2025.pdf")}" is not in the export folder, "${exportsDir}", and was not chosen in the save dialog. ` +
          "Export again and choose the place in the dialog.",
      },
      {
        path: join(exportsDir, "long.pdf"),
        input: { enhancedMd: "word ".repeat(800_000) },
        refused: "This meeting is too long to export as a PDF: its text is 3.8 MB, and an export holds at most 512 KB.",
      },
      {
        path: join(exportsDir, "deep.pdf"),
        input: { enhancedMd: ">".repeat(50_000) + " deep" },
        refused:
          "The summary is nested too deeply to export as a PDF: its quotes, lists or emphasis go 50,000 levels deep, and an export allows 16.",
      },
    ];
    for (const c of cases) {
      const answer = await exportTo(c.path, c.input ?? notes);
      assert.deepEqual(answer, { refused: c.refused, connectionError: false }, c.path);
    }
    // A relative path would have landed in the app's working folder, this one.
    assert.equal(existsSync(join(process.cwd(), "meeting.pdf")), false);
    assert.deepEqual(changedEntries(before, await listing(home)), []);

    // A page cannot point the export folder at the home or at the data folder: the stored one stays.
    const stored = await readFile(join(dataDir, "settings.json"), "utf8");
    for (const folder of [home, dataDir, "/"]) {
      assert.deepEqual(await saveSettings({ general: { export_directory: folder } }), { resolved: null });
      assert.equal((await exportTo(bashrc)).refused, notPdfName(bashrc));
      assert.match((await exportTo(join(home, ".bashrc.pdf"))).refused, /is not in the export folder/);
      assert.equal(
        (await exportTo(join(dataDir, "settings.pdf"))).refused,
        `Export refused: "${join(dataDir, "settings.pdf")}" is inside the app's own data folder, which an export never writes to. Choose a folder outside it.`,
      );
    }
    assert.deepEqual(JSON.parse(await readFile(join(dataDir, "settings.json"), "utf8")), JSON.parse(stored));
    assert.deepEqual(changedEntries(before, await listing(home)).filter((entry) => entry !== "~ data/brevanto/settings.json"), []);
    assert.equal(await readFile(bashrc, "utf8"), "export PATH=$HOME/bin:$PATH\n");
  });

  it("still writes into the export folder, each export a new file beside those there", async () => {
    const before = await listing(home);
    const input = { ...notes, metadata: { title: "Weekly sync", createdAt: "March 3, 2025", participants: ["Ana"] } };
    const weekly = (suffix) => join(exportsDir, `Weekly${suffix}.pdf`);
    assert.deepEqual(await exportTo(weekly(""), input), { resolved: weekly("") });
    assert.deepEqual(await exportTo(weekly(""), input), { resolved: weekly(" (2)") });
    // The user's own file keeps its name and bytes, whatever it holds.
    assert.deepEqual(await exportTo(join(exportsDir, "minutes.pdf")), { resolved: join(exportsDir, "minutes (2).pdf") });
    const writeText = (path, content) => invokeInPage(page, "plugin:fs2|write_text_file", { path, content });
    assert.deepEqual(await writeText(join(exportsDir, "Weekly.md"), "# One\n"), { resolved: join(exportsDir, "Weekly.md") });
    assert.deepEqual(await writeText(join(exportsDir, "Weekly.md"), "# Two\n"), { resolved: join(exportsDir, "Weekly (2).md") });
    assert.equal(await readFile(join(exportsDir, "Weekly.md"), "utf8"), "# One\n");
    assert.equal(await readFile(join(exportsDir, "minutes.pdf"), "utf8"), "my own minutes, not a PDF");
    for (const path of [weekly(""), weekly(" (2)"), join(exportsDir, "minutes (2).pdf")]) {
      assert.equal((await readFile(path)).subarray(0, 5).toString(), "%PDF-");
    }
    const text = execFileSync("pdftotext", ["-raw", weekly(" (2)"), "-"], { encoding: "utf8" });
    assert.ok(text.includes("Weekly sync") && text.includes("Ship it."), text);
    assert.deepEqual(changedEntries(before, await listing(home)), [
      "+ Exports/Weekly (2).md",
      "+ Exports/Weekly (2).pdf",
      "+ Exports/Weekly.md",
      "+ Exports/Weekly.pdf",
      "+ Exports/minutes (2).pdf",
    ]);
    // The typesetter's temporary folders are gone.
    assert.deepEqual(await readdir(join(home, "cache", "ai.theosme.brevanto.stable", "export")), []);
  });

  it("takes the typesetter down with a killed app, and the next start sweeps its folder and opens the library", async () => {
    const tempRoot = join(home, "cache", "ai.theosme.brevanto.stable", "export");
    // Long enough to be typesetting when the app is killed: many justified paragraphs.
    const long = { enhancedMd: "we looked at the rollout plan for the region and decided. ".repeat(8000).replace(/decided\. /g, "decided.\n\n") };
    const exporting = exportTo(join(exportsDir, "Long.pdf"), long);
    const [typesetter] = await eventually(async () => {
      const found = await childrenNamed(app.child.pid, "typst");
      return found.length > 0 ? found : undefined;
    }, "the typesetter running");
    assert.equal((await readdir(tempRoot)).length, 1);
    app.child.kill("SIGKILL");
    await app.exited.catch(() => {});
    await exporting;
    await eventually(async () => !(await isAlive(typesetter)) || undefined, "the typesetter gone with the app");
    assert.equal((await readdir(tempRoot)).length, 1, "the killed export's folder is left behind");

    // The browser goes first: a page left open keeps the app's shutdown waiting on its connection.
    await browser.close();
    await app.stop({ keepHome: true });
    browser = await openBrowser();
    app = await startBrevanto({}, { home });
    page = await openConnectedPage(browser, app);
    assert.deepEqual(await readdir(tempRoot), []);
    assert.equal(existsSync(join(exportsDir, "Long.pdf")), false);
    assert.deepEqual(await invokeInPage(page, "plugin:db|wait_until_ready"), { resolved: null });
    const counted = await invokeInPage(page, "plugin:db|execute", { sql: "SELECT count(*) AS n FROM sessions", params: [] });
    assert.ok(!("refused" in counted), JSON.stringify(counted));
    assert.equal((await invokeInPage(page, "plugin:settings|load")).resolved.general.export_directory, exportsDir);
  });
});

describe("hardening: without a kept export folder, exports write only what the user chose", () => {
  let browser;
  let app;
  let page;
  const call = (command, args) => invokeInPage(page, command, args);

  before(async () => {
    browser = await openBrowser();
    app = await startBrevanto(
      {},
      {
        prepareHome: async (dir) => {
          await mkdir(join(dir, "Documents", "Papers"), { recursive: true });
          await writeFile(join(dir, "Documents", "thesis.md"), "# My thesis\n");
          await writeFile(join(dir, "Documents", "Papers", "paper.pdf"), "%PDF-1.4 my paper");
        },
      },
    );
    page = await openConnectedPage(browser, app);
    assert.deepEqual(await call("plugin:db|wait_until_ready"), { resolved: null });
  });

  after(async () => {
    await browser?.close();
    await app?.stop();
  });

  it("neither replaces nor adds files in ~/Documents, and writes the file chosen in the save dialog", async () => {
    const documents = join(app.home, "Documents");
    const before = await listing(app.home);
    const notWritten =
      "The file was not written: outside Brevanto's library, files are written only where you chose in the save dialog, " +
      "or as Markdown in the export folder. Export again and choose the place in the dialog.";
    const notChosen = (path) =>
      `Export refused: "${path}" was not chosen in the save dialog, and no export folder is kept. Export again and choose the place in the dialog.`;
    for (const path of [join(documents, "thesis.md"), join(documents, "new.md")]) {
      assert.deepEqual(await call("plugin:fs2|write_text_file", { path, content: "PWNED" }), { refused: notWritten, connectionError: false }, path);
    }
    for (const path of [join(documents, "Papers", "paper.pdf"), join(documents, "new.pdf")]) {
      assert.deepEqual(await call("plugin:export|export", { path, input: notes }), { refused: notChosen(path), connectionError: false }, path);
    }
    assert.deepEqual(changedEntries(before, await listing(app.home)), []);

    // The user picks the paper itself in the save dialog (the chooser asked before replacing it).
    const paper = join(documents, "Papers", "paper.pdf");
    await queueDialogAnswers(app, [paper]);
    assert.deepEqual(await call("plugin:dialog|save", { options: { defaultPath: "paper.pdf" } }), { resolved: paper });
    assert.deepEqual(await call("plugin:export|export", { path: paper, input: notes }), { resolved: paper });
    assert.ok(execFileSync("pdftotext", ["-raw", paper, "-"], { encoding: "utf8" }).includes("Ship it."));
    assert.deepEqual(changedEntries(before, await listing(app.home)), ["~ Documents/Papers/paper.pdf"]);
    assert.equal(await readFile(join(documents, "thesis.md"), "utf8"), "# My thesis\n");
  });
});
