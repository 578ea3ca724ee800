// The vault commands through the real executable and Chromium, on the app's own private vault: notes
// and meta files written as batches and found again by the folder commands and the session loader, a
// recording imported with its events and played through its asset URL, an attachment image shown,
// links out of the vault never followed, and the grants.

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { randomUUID } from "node:crypto";
import { mkdir, readFile, symlink } from "node:fs/promises";
import { dirname, join } from "node:path";
import { after, before, describe, it } from "node:test";
import { pickFiles } from "./dialog-answers.mjs";
import { eventually, get, invokeInPage, openBrowser, openConnectedPage, startBrevanto } from "./harness.mjs";

const ACL = (command) => `Command plugin:fs-sync|${command} not allowed by ACL`;

// Seconds of sound in a PCM WAV file, from its header and data chunk.
function wavSeconds(bytes) {
  const byteRate = bytes.readUInt32LE(28);
  for (let at = 12; at + 8 <= bytes.length; ) {
    const size = bytes.readUInt32LE(at + 4);
    if (bytes.toString("ascii", at, at + 4) === "data") return Math.min(size, bytes.length - at - 8) / byteRate;
    at += 8 + size + (size % 2);
  }
  throw new Error("no data chunk");
}

describe("vault", () => {
  let app;
  let browser;
  let page;
  let vault;
  const call = (command, args) => invokeInPage(page, `plugin:fs-sync|${command}`, args);
  const ok = async (command, args) => {
    const answer = await call(command, args);
    assert.ok("resolved" in answer, `${command}: ${JSON.stringify(answer)}`);
    return answer.resolved;
  };

  before(async () => {
    app = await startBrevanto();
    browser = await openBrowser();
    page = await openConnectedPage(browser, app);
    // The vault base is the sessions directory's parent.
    vault = dirname(dirname(await ok("session_dir", { sessionId: randomUUID() })));
  });

  after(async () => {
    await browser?.close();
    await app?.stop();
  });

  it("finds notes and meta written as batches through folders, moves and renames", async () => {
    const id = randomUUID();
    const noteId = randomUUID();
    const meta = { id, userId: "u", createdAt: "2026-01-02T10:00:00Z", title: "Planning", event: null, eventId: null,
                   participants: [], tags: ["q3"] };
    assert.equal(await ok("write_json_batch", { items: [[meta, `sessions/Work/${id}/_meta.json`]] }), null);
    const note = { frontmatter: { id: noteId, session_id: id, title: "Agenda", position: 1 }, content: "First point\n" };
    assert.equal(await ok("write_document_batch", { items: [[note, `sessions/Work/${id}/${noteId}.md`]] }), null);
    assert.equal((await call("write_document_batch", { items: [[note, "../outside.md"]] })).refused,
                 "failed to resolve document path ../outside.md: Path error: path_outside_base");

    const listed = await ok("list_folders");
    assert.deepEqual(listed.folders.Work, { name: "Work", parent_folder_id: null });
    assert.equal(listed.session_folder_map[id], "Work");

    const renamed = await ok("rename_folder", { oldPath: "Work", newPath: "Team" });
    assert.deepEqual(renamed.updates, [{ sessionId: id, folderId: "Team" }]);
    assert.equal((await ok("list_folders")).session_folder_map[id], "Team");
    await ok("move_session", { sessionId: id, fromFolderPath: "Team", targetFolderPath: "Archive/2026" });
    assert.equal((await ok("list_folders")).session_folder_map[id], "Archive/2026");

    const content = await ok("load_session_content", { sessionId: id });
    assert.equal(content.meta.title, "Planning");
    assert.deepEqual(content.meta.tags, ["q3"]);
    assert.equal(content.notes.length, 1);
    assert.equal(content.notes[0].id, noteId);
    assert.equal(content.notes[0].title, "Agenda");
    assert.equal(content.notes[0].markdown, "First point");
    assert.equal(content.notes[0].tiptapJson.type, "doc");
  });

  it("imports spoken audio with its events and plays it through its asset URL", async (t) => {
    const id = randomUUID();
    const wav = join(app.home, "speech.wav");
    execFileSync("espeak-ng", ["-w", wav, "The quarterly planning meeting starts now, please take your seats."]);
    const seconds = wavSeconds(await readFile(wav));

    await page.evaluate(async () => {
      const bridge = await import("/assets/bridge.js");
      window.importEvents = [];
      bridge.listen("plugin:fs-sync:audio-import-event", (event) => window.importEvents.push(event.payload));
    });
    // The user picks the file in the back end's chooser; only then may the page import it.
    await pickFiles(app, page, [wav]);
    const target = await ok("audio_import", { sessionId: id, sourcePath: wav });
    assert.equal(target, join(vault, "sessions", id, "audio.mp3"));
    const events = await eventually(async () => {
      const seen = await page.evaluate(() => window.importEvents.filter((e) => e.session_id));
      return seen.at(-1)?.type === "audioImportCompleted" ? seen : null;
    }, "the import's last event");
    assert.ok(events.every((e) => e.session_id === id), JSON.stringify(events));
    assert.equal(events[0].type, "audioImportStarted");
    assert.ok(events.slice(1, -1).every((e) => e.type === "audioImportProgress"), JSON.stringify(events));
    assert.equal(await ok("audio_has_speech", { sessionId: id }), true);

    const path = await ok("audio_path", { sessionId: id });
    const played = await page.evaluate(async (file) => {
      const bridge = await import("/assets/bridge.js");
      const audio = document.createElement("audio");
      audio.preload = "auto";
      audio.src = bridge.assetUrl(file);
      await new Promise((done, fail) => {
        audio.onloadedmetadata = done;
        audio.onerror = () => fail(new Error(`audio error ${audio.error?.code}`));
      });
      // The duration of a file without a length header is an estimate until the end is reached.
      audio.currentTime = 1e6;
      await new Promise((done) => (audio.onseeked = done));
      return audio.duration;
    }, path);
    t.diagnostic(`played ${played} s, spoken ${seconds} s, ${events.length} events`);
    assert.ok(Math.abs(played - seconds) <= 0.05, `played ${played} s, spoken ${seconds} s`);

    assert.equal((await get(app.port, `/asset/${encodeURIComponent(path)}`)).status, 403);
  });

  it("shows an attachment image, and never lists, reads or serves a file a link leads to", async () => {
    const id = randomUUID();
    const svg = `<svg xmlns="http://www.w3.org/2000/svg" width="7" height="5"><rect width="7" height="5"/></svg>`;
    const saved = await ok("attachment_save", { sessionId: id, data: [...Buffer.from(svg)], filename: "sketch.svg" });
    const width = await page.evaluate(async (file) => {
      const bridge = await import("/assets/bridge.js");
      const image = new Image();
      image.src = bridge.assetUrl(file);
      await image.decode();
      return image.naturalWidth;
    }, saved.path);
    assert.equal(width, 7);

    const attachments = join(dirname(saved.path));
    await symlink("/etc/hosts", join(attachments, "hosts.txt"));
    const listed = await ok("attachment_list", { sessionId: id });
    assert.deepEqual(listed.map((a) => a.attachmentId), ["sketch.svg"]);
    assert.ok("refused" in (await call("attachment_read", { sessionId: id, attachmentId: "hosts.txt" })));
    const hosts = await page.evaluate(async () => {
      const bridge = await import("/assets/bridge.js");
      return (await fetch(bridge.assetUrl("/etc/hosts"))).status;
    });
    assert.equal(hosts, 404);

    // A cycle of links under a folder: the walks end, and nothing behind the link is listed.
    await mkdir(join(vault, "sessions", "Loop", id), { recursive: true });
    await symlink(join(vault, "sessions"), join(vault, "sessions", "Loop", "again"));
    await symlink("/etc", join(vault, "sessions", "Loop", "etc"));
    const folders = await ok("list_folders");
    assert.ok(Object.keys(folders.folders).every((f) => !f.includes("again") && !f.includes("etc")), JSON.stringify(folders));
    const scanned = await ok("scan_and_read", { scanDir: "sessions", filePatterns: ["*"], recursive: true, pathFilter: null });
    assert.ok(Object.keys(scanned.files).every((f) => !f.includes("again/") && !f.includes("etc/")), JSON.stringify(scanned.files));
  });

  it("refuses the vault commands to the floating bar", async () => {
    assert.deepEqual(await invokeInPage(page, "plugin:windows|floating_bar_show"), { resolved: null });
    const bar = await browser.context.newPage();
    await bar.goto(await app.windowUrl("floating-bar"));
    assert.deepEqual(await invokeInPage(bar, "plugin:fs-sync|delete_folder", { folderPath: "Team" }),
                     { refused: ACL("delete_folder"), connectionError: false });
    await bar.close();
  });
});
