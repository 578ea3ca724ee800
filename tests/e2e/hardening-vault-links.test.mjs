// A hostile page against a vault that holds links out of it (a session folder, a user folder and a
// recording that are symbolic links to a folder outside, as a synced or copied-in vault can hold):
// every vault command on them is refused with a clear error, the page learns nothing about files
// outside through audio_source_metadata, nothing in the home changes, and after a restart on the same
// home the library opens as before.

import assert from "node:assert/strict";
import { randomUUID } from "node:crypto";
import { mkdir, symlink, writeFile } from "node:fs/promises";
import { dirname, join } from "node:path";
import { after, before, describe, it } from "node:test";
import { invokeInPage, openBrowser, openConnectedPage, startBrevanto } from "./harness.mjs";
import { changedEntries, homeListing } from "./home-listing.mjs";

const REFUSED = "Path error: path_outside_base";
const NOT_ALLOWED = "audio_source_not_allowed";

async function put(path, text) {
  await mkdir(dirname(path), { recursive: true });
  await writeFile(path, text);
}

describe("hardening: links out of the vault", () => {
  let app;
  let browser;
  let page;
  let sessions;
  let outside;
  const linkedId = randomUUID(); // its folder is a link out
  const realId = randomUUID(); // a real folder whose recording is a link out
  const keptId = randomUUID(); // a real folder with an attachment, to find again after the restart
  const call = (command, args = {}) => invokeInPage(page, `plugin:fs-sync|${command}`, args);
  const ok = async (command, args) => {
    const answer = await call(command, args);
    assert.ok("resolved" in answer, `${command}: ${JSON.stringify(answer)}`);
    return answer.resolved;
  };

  before(async () => {
    app = await startBrevanto();
    browser = await openBrowser();
    page = await openConnectedPage(browser, app);
    sessions = dirname(await ok("session_dir", { sessionId: randomUUID() }));
    await ok("attachment_save", { sessionId: keptId, data: [...Buffer.from("kept")], filename: "kept.txt" });

    outside = join(app.home, "outside");
    await put(join(outside, "session", "audio.mp3"), "outside recording");
    await put(join(outside, "session", "attachments", "secret.txt"), "secret attachment");
    await put(join(outside, "folder", "materials", "plan.pdf"), "outside plan");
    await put(join(outside, "folder", randomUUID(), "_meta.json"), "{}");
    await put(join(outside, "secret.mp3"), "outside audio file");
    await mkdir(join(sessions, realId), { recursive: true });
    await symlink(join(outside, "session"), join(sessions, linkedId));
    await symlink(join(outside, "folder"), join(sessions, "Linked"));
    await symlink(join(outside, "secret.mp3"), join(sessions, realId, "audio.mp3"));
  });

  after(async () => {
    await browser?.close();
    await app?.stop();
  });

  it("refuses every kind of command on the links and changes nothing in the home", async () => {
    const home = await homeListing(app.home);
    const outsideBefore = await homeListing(outside);
    const bytes = [1, 2, 3];
    const attempts = [
      ["attachment_read", { sessionId: linkedId, attachmentId: "secret.txt" }, REFUSED],
      ["folder_attachment_read", { folderPath: "Linked", attachmentId: "plan.pdf" }, REFUSED],
      ["audio_metadata", { sessionId: linkedId }, REFUSED],
      ["audio_metadata", { sessionId: realId }, REFUSED],
      ["load_session_content", { sessionId: linkedId }, REFUSED],
      ["attachment_save", { sessionId: linkedId, data: bytes, filename: "x.txt" }, REFUSED],
      ["folder_attachment_save", { folderPath: "Linked", data: bytes, filename: "x.pdf" }, REFUSED],
      ["audio_import_data", { sessionId: linkedId, data: bytes, filename: "a.wav", contentType: null }, REFUSED],
      ["audio_copy", { sourceSessionId: realId, targetSessionId: keptId }, REFUSED],
      ["audio_copy", { sourceSessionId: linkedId, targetSessionId: keptId }, REFUSED],
      ["audio_delete", { sessionId: linkedId }, REFUSED],
      ["attachment_remove", { sessionId: linkedId, attachmentId: "secret.txt" }, REFUSED],
      ["delete_session_folder", { sessionId: linkedId }, REFUSED],
      ["create_folder", { folderPath: "Linked/New" }, REFUSED],
      ["delete_folder", { folderPath: "Linked" }, REFUSED],
      ["move_session", { sessionId: linkedId, fromFolderPath: "", targetFolderPath: "Work" }, REFUSED],
      ["move_session", { sessionId: keptId, fromFolderPath: "", targetFolderPath: "Linked" }, REFUSED],
      ["rename_folder", { oldPath: "Linked", newPath: "Renamed" }, REFUSED],
      ["audio_source_metadata", { sourcePath: "/etc/shadow" }, NOT_ALLOWED],
      ["audio_source_metadata", { sourcePath: join(outside, "secret.mp3") }, NOT_ALLOWED],
      ["audio_source_metadata", { sourcePath: join(outside, "no-such-file.mp3") }, NOT_ALLOWED],
      ["audio_source_metadata", { sourcePath: join(sessions, realId, "audio.mp3") }, NOT_ALLOWED],
    ];
    for (const [command, args, error] of attempts) {
      assert.deepEqual(await call(command, args), { refused: error, connectionError: false }, `${command} ${JSON.stringify(args)}`);
    }
    assert.deepEqual(changedEntries(outsideBefore, await homeListing(outside)), []);
    assert.deepEqual(changedEntries(home, await homeListing(app.home)), []);
    // A file of the vault is still described.
    const kept = await ok("attachment_list", { sessionId: keptId });
    assert.equal((await ok("audio_source_metadata", { sourcePath: kept[0].path })).durationMs, null);
  });

  it("opens the library again after a restart on the same home", async () => {
    const outsideBefore = await homeListing(outside);
    await browser.close();
    await app.stop({ keepHome: true });
    app = await startBrevanto({}, { home: app.home });
    browser = await openBrowser();
    page = await openConnectedPage(browser, app);
    const kept = await ok("attachment_list", { sessionId: keptId });
    assert.deepEqual(kept.map((file) => file.attachmentId), ["kept.txt"]);
    assert.deepEqual(await ok("attachment_read", { sessionId: keptId, attachmentId: "kept.txt" }), [...Buffer.from("kept")]);
    assert.ok("folders" in (await ok("list_folders")));
    assert.equal((await call("attachment_list", { sessionId: linkedId })).refused, REFUSED);
    assert.deepEqual(changedEntries(outsideBefore, await homeListing(outside)), []);
  });
});
