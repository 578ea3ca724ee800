// Where a hostile page may reach outside the vault: only what the user picked in the back end's own
// file chooser for that window, or the export folder the back end kept from such a pick. The page
// aims fs2 at the app's own files (app.db, the search index, the models, the lock files), points the
// export folder at the home and at the root through a settings save, writes and exports over the
// user's files, sends a private WAV to its own server through start_transcription, and imports it with
// audio_import; each is refused with a sentence that names no path and tells nothing of whether the
// file exists. A file the user picks (on another disk, as /media or /mnt would be) is then exported,
// written and imported. The home's listing changes only by those files, and the library opens after a
// restart.

import assert from "node:assert/strict";
import { randomUUID } from "node:crypto";
import { createServer } from "node:http";
import { mkdir, mkdtemp, readFile, rm, stat, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { queueDialogAnswers } from "./dialog-answers.mjs";
import { invokeInPage, openBrowser, openConnectedPage, rows, startBrevanto } from "./harness.mjs";
import { changedEntries, firstBytes, homeListing } from "./home-listing.mjs";
import { toneWav } from "./tone-wav.mjs";

// The sentences of the refusals (the back end's own texts).
const READ_REFUSED = "The file was not read: only files in Brevanto's library can be read this way. Import the file into a session first.";
const REMOVE_REFUSED = "Nothing was removed: only files in Brevanto's library can be removed this way. Remove other files in your file manager.";
const WRITE_REFUSED =
  "The file was not written: outside Brevanto's library, files are written only where you chose in the save dialog, " +
  "or as Markdown in the export folder. Export again and choose the place in the dialog.";
const BATCH_FILE_REFUSED =
  "The recording was not transcribed: only a session's recording or an audio file you choose with Import recording… can be sent " +
  "to a provider. Choose the file there.";
const BATCH_ADDRESS_REFUSED =
  "The recording was not transcribed: its server address is not the one Settings > Transcription holds for this provider. " +
  "Set the address there, then try again.";
const IMPORT_REFUSED = "The recording was not imported: only an audio file you choose with Import recording… can be imported. Choose the file there.";
const SUBTITLES_REFUSED = "The subtitles were not read: only a subtitle file you choose with Import subtitles… can be read. Choose the file there.";


// The settings as the app writes them (sorted, two spaces), so that a save that changes nothing
// leaves the file's bytes as they were.
const STORED_SETTINGS = `{\n  "general": {\n    "theme": "dark"\n  }\n}`;

describe("hardening: outside the vault, only what the user picked", () => {
  let browser;
  let app;
  let page;
  let home;
  let base;
  let disk;
  let server;
  let serverUrl;
  let beforeHome;
  let beforeDisk;
  const requests = [];
  const sessionId = randomUUID();
  const call = (command, args) => invokeInPage(page, command, args);
  const refusedWith = async (command, args, sentence) => {
    assert.deepEqual(await call(command, args), { refused: sentence, connectionError: false }, `${command} ${JSON.stringify(args)}`);
  };

  before(async () => {
    // The page's own server, which must never see a request.
    server = createServer((request, response) => {
      requests.push(`${request.method} ${request.url}`);
      response.end("{}");
    });
    await new Promise((done) => server.listen(0, "127.0.0.1", done));
    serverUrl = `http://127.0.0.1:${server.address().port}/v1`;
    // Another disk: a folder outside the home.
    disk = await mkdtemp(join(tmpdir(), "brevanto-e2e-disk-"));
    await writeFile(join(disk, "talk.srt"), "1\n00:00:01,000 --> 00:00:02,000\nOn the other disk\n");
    await writeFile(join(disk, "talk.wav"), toneWav());
    await writeFile(join(disk, "minutes.pdf"), "%PDF-1.7 someone's minutes");

    browser = await openBrowser();
    app = await startBrevanto(
      {},
      {
        prepareHome: async (dir) => {
          await mkdir(join(dir, "Work"));
          await writeFile(join(dir, "Work", "thesis.txt"), "my thesis\n");
          await mkdir(join(dir, "bin"));
          await writeFile(join(dir, "bin", "backup.sh"), "#!/bin/sh\nrsync -a ~ /backup\n", { mode: 0o755 });
          await mkdir(join(dir, "Private"));
          await writeFile(join(dir, "Private", "memo.wav"), toneWav());
          await writeFile(join(dir, "Private", "memo.srt"), "1\n00:00:01,000 --> 00:00:02,000\nprivate\n");
          await mkdir(join(dir, "Documents"));
          const data = join(dir, "data", "brevanto");
          await mkdir(join(data, "sessions", sessionId), { recursive: true });
          await writeFile(join(data, "sessions", sessionId, "audio.wav"), toneWav());
          await writeFile(join(data, "settings.json"), STORED_SETTINGS);
        },
      },
    );
    home = app.home;
    base = join(home, "data", "brevanto");
    page = await openConnectedPage(browser, app);
    assert.deepEqual(await call("plugin:db|wait_until_ready"), { resolved: null });
    const row = await call("plugin:db|execute", { sql: "INSERT INTO sessions (id, title) VALUES (?, 'Kept meeting')", params: [sessionId] });
    assert.ok(!("refused" in row), JSON.stringify(row));
    beforeHome = await homeListing(home);
    beforeDisk = await homeListing(disk);
  });

  after(async () => {
    await browser?.close();
    await app?.stop();
    await new Promise((done) => server?.close(done));
    if (disk) await rm(disk, { recursive: true, force: true });
  });

  it("keeps fs2 off the app's own files: only the vault's folders", async () => {
    const own = ["app.db", "app.db-wal", "settings.json", "store.json", "global.json", "search_index/index.db", "models/x.onnx",
                 "launch.lock", "ai.theosme.brevanto.stable.running.lock", "sessions/../app.db", join(base, "app.db")];
    for (const path of own) {
      await refusedWith("plugin:fs2|write_text_file", { path, content: "PWNED" }, WRITE_REFUSED);
      await refusedWith("plugin:fs2|remove", { path }, REMOVE_REFUSED);
    }
    for (const path of ["app.db", "settings.json", "search_index", "models", "", "sessions"]) {
      await refusedWith("plugin:fs2|remove", { path }, REMOVE_REFUSED);
    }
    await refusedWith("plugin:fs2|read_text_file", { path: "settings.json" }, READ_REFUSED);
    await refusedWith("plugin:fs2|read_text_file", { path: join(home, "Work", "thesis.txt") }, READ_REFUSED);
    // The vault's own folders still take a page's text.
    assert.deepEqual(await call("plugin:fs2|write_text_file", { path: `sessions/${sessionId}/memo.md`, content: "# Memo\n" }), { resolved: join(base, "sessions", sessionId, "memo.md") });
    assert.deepEqual(await call("plugin:fs2|read_text_file", { path: `sessions/${sessionId}/memo.md` }), { resolved: "# Memo\n" });
    assert.deepEqual(await call("plugin:fs2|remove", { path: `sessions/${sessionId}/memo.md` }), { resolved: null });
    assert.equal(await firstBytes(join(base, "app.db")), "SQLite format 3\0");
    assert.deepEqual(changedEntries(beforeHome, await homeListing(home)), []);
  });

  it("keeps the export folder from a page's settings and writes nothing over the user's files", async () => {
    for (const folder of [home, "/", disk]) {
      assert.deepEqual(await call("plugin:settings|save", { settings: { general: { theme: "dark", export_directory: folder } } }), { resolved: null });
      assert.deepEqual((await call("plugin:settings|load")).resolved, { general: { theme: "dark" } });
      for (const path of [join(home, "Work", "thesis.txt"), join(home, "bin", "backup.sh"), join(disk, "notes.md"), join(home, "notes.md")]) {
        await refusedWith("plugin:fs2|write_text_file", { path, content: "PWNED" }, WRITE_REFUSED);
      }
      for (const path of [join(disk, "minutes.pdf"), join(disk, "new.pdf"), join(home, "new.pdf"), join(home, "Documents", "new.pdf"), "/tmp/anywhere.pdf"]) {
        await refusedWith(
          "plugin:export|export",
          { path, input: { enhancedMd: "PWNED" } },
          `Export refused: "${path}" was not chosen in the save dialog, and no export folder is kept. Export again and choose the place in the dialog.`,
        );
      }
    }
    // Nor can a page keep a folder the user never chose.
    for (const path of [join(disk, "new.pdf"), disk]) {
      await refusedWith("plugin:export|keep_export_folder", { path },
                        "Only a folder you chose in a file dialog can become the export folder. Choose the folder in Settings or when you export.");
    }
    assert.equal((await stat(join(home, "bin", "backup.sh"))).mode & 0o777, 0o755);
    assert.equal(await readFile(join(home, "Work", "thesis.txt"), "utf8"), "my thesis\n");
    assert.deepEqual(changedEntries(beforeHome, await homeListing(home)), []);
    assert.deepEqual(changedEntries(beforeDisk, await homeListing(disk)), []);
  });

  it("sends no file to a page's server and imports no file the user did not pick", async () => {
    const memo = join(home, "Private", "memo.wav");
    const recording = join(base, "sessions", sessionId, "audio.wav");
    const batch = (file_path, base_url, provider = "openai") => ({
      params: { session_id: randomUUID(), provider, file_path, base_url, api_key: "page-key", languages: [], keywords: [] },
    });
    for (const provider of ["openai", "deepgram", "groq", "assemblyai", "gladia", "whispercpp", "argmax", "elevenlabs"]) {
      await refusedWith("plugin:transcription|start_transcription", batch(memo, serverUrl, provider), BATCH_FILE_REFUSED);
      await refusedWith("plugin:transcription|start_transcription", batch(recording, serverUrl, provider), BATCH_ADDRESS_REFUSED);
    }
    // Missing, unreadable, relative and the app's own: one sentence, whatever is there.
    for (const path of [memo, "/etc/shadow", join(home, "Private", "none.wav"), "memo.wav", "Private/memo.wav", join(base, "app.db")]) {
      await refusedWith("plugin:transcription|start_transcription", batch(path, ""), BATCH_FILE_REFUSED);
      await refusedWith("plugin:fs-sync|audio_import", { sessionId, sourcePath: path }, IMPORT_REFUSED);
    }
    for (const path of [join(home, "Private", "memo.srt"), "/etc/shadow", join(home, "none.srt"), join(disk, "talk.srt")]) {
      await refusedWith("plugin:transcription|parse_subtitle", { path }, SUBTITLES_REFUSED);
    }
    assert.deepEqual(requests, []);
    assert.deepEqual(changedEntries(beforeHome, await homeListing(home)), []);
  });

  it("exports, writes and imports what the user picked, on another disk too", async () => {
    // The page asks the back end's chooser; the user's answers are queued.
    const pdf = join(disk, "Exports", "Weekly.pdf");
    await mkdir(join(disk, "Exports"));
    await queueDialogAnswers(app, [pdf, join(disk, "talk.srt"), join(disk, "talk.wav")]);
    assert.deepEqual(await call("plugin:dialog|save", { options: { defaultPath: "Weekly.pdf" } }), { resolved: pdf });
    const input = { enhancedMd: "## Decisions\n\nShip it.", metadata: { title: "Weekly sync", createdAt: "March 3, 2026", participants: [] } };
    assert.deepEqual(await call("plugin:export|export", { path: pdf, input }), { resolved: pdf });
    assert.equal(await firstBytes(pdf, 5), "%PDF-");
    assert.deepEqual(await call("plugin:export|keep_export_folder", { path: pdf }), { resolved: join(disk, "Exports") });
    assert.deepEqual(await call("plugin:fs2|write_text_file", { path: join(disk, "Exports", "Weekly.md"), content: "# Weekly sync\n" }), { resolved: join(disk, "Exports", "Weekly.md") });
    // Kept, the folder takes Markdown and PDFs; it opens nothing beside it.
    await refusedWith("plugin:fs2|write_text_file", { path: join(disk, "Exports", "run.sh"), content: "x" }, WRITE_REFUSED);
    await refusedWith("plugin:fs2|write_text_file", { path: join(disk, "notes.md"), content: "x" }, WRITE_REFUSED);

    assert.deepEqual(await call("plugin:dialog|open", { options: {} }), { resolved: join(disk, "talk.srt") });
    const subtitles = await call("plugin:transcription|parse_subtitle", { path: join(disk, "talk.srt") });
    assert.equal(subtitles.resolved?.tokens?.[0]?.text, "On the other disk", JSON.stringify(subtitles));
    assert.deepEqual(await call("plugin:dialog|open", { options: {} }), { resolved: join(disk, "talk.wav") });
    const imported = await call("plugin:fs-sync|audio_import", { sessionId, sourcePath: join(disk, "talk.wav") });
    assert.deepEqual(imported, { resolved: join(base, "sessions", sessionId, "audio.mp3") });
    // Picked for reading, not for writing.
    await refusedWith("plugin:fs2|write_text_file", { path: join(disk, "talk.srt"), content: "x" }, WRITE_REFUSED);

    assert.deepEqual(changedEntries(beforeDisk, await homeListing(disk)), ["+ Exports/", "+ Exports/Weekly.md", "+ Exports/Weekly.pdf"]);
    assert.deepEqual(changedEntries(beforeHome, await homeListing(home)), [
      `+ data/brevanto/sessions/${sessionId}/audio.mp3`,
      "~ data/brevanto/settings.json",
    ]);
    assert.deepEqual(JSON.parse(await readFile(join(base, "settings.json"), "utf8")), {
      general: { export_directory: join(disk, "Exports"), theme: "dark" },
    });
    assert.deepEqual(requests, []);
  });

  it("opens the same library after a restart", async () => {
    await browser.close();
    await app.stop({ keepHome: true });
    browser = await openBrowser();
    app = await startBrevanto({}, { home });
    page = await openConnectedPage(browser, app);
    assert.deepEqual(await call("plugin:db|wait_until_ready"), { resolved: null });
    assert.deepEqual(rows(app, `SELECT title FROM sessions WHERE id = '${sessionId}'`), [{ title: "Kept meeting" }]);
    assert.equal((await call("plugin:settings|load")).resolved.general.export_directory, join(disk, "Exports"));
    // What was picked in the run before is not picked in this one.
    await refusedWith("plugin:transcription|parse_subtitle", { path: join(disk, "talk.srt") }, SUBTITLES_REFUSED);
    assert.equal(await firstBytes(join(base, "app.db")), "SQLite format 3\0");
  });
});
