// Paths a page names stay where they belong, through the real executable: a session folder that is a
// link out of "sessions" leads no command outside, every command that turns a session id into a folder
// takes the same ids, and parse_subtitle reads only regular files of the vault or ones the user chose.

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { randomUUID } from "node:crypto";
import { mkdir, mkdtemp, readdir, readFile, rm, symlink, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { queueDialogAnswers } from "./dialog-answers.mjs";
import { invokeInPage, openBrowser, openConnectedPage, startBrevanto } from "./harness.mjs";

const IO = "file i/o error occurred while trying to read or write from a file: ";
const LOOP = "Too many levels of symbolic links";
const SRT = "1\n00:00:01,000 --> 00:00:02,000\nhello\n";
const CHUNK = "1000-0-60000-0.mp3";

describe("session paths", () => {
  let app;
  let browser;
  let page;
  let outside;
  let sessions;
  const call = (command, args) => invokeInPage(page, `plugin:transcription|${command}`, args);

  before(async () => {
    outside = await mkdtemp(join(tmpdir(), "brevanto-e2e-outside-"));
    app = await startBrevanto();
    browser = await openBrowser();
    page = await openConnectedPage(browser, app);
    sessions = join(app.home, "data", "brevanto", "sessions");
    await mkdir(sessions, { recursive: true });
  });

  after(async () => {
    await browser?.close();
    await app?.stop();
    if (outside) await rm(outside, { recursive: true, force: true });
  });

  it("refuses a session folder that links outside in each of the three commands", async () => {
    const id = randomUUID();
    const target = join(outside, "linked");
    await mkdir(join(target, "audio-recovery"), { recursive: true });
    await writeFile(join(target, "audio-recovery", CHUNK), "theirs");
    await symlink(target, join(sessions, id));

    const listed = await call("list_capture_audio_chunks", { sessionId: id });
    assert.ok(listed.refused?.includes(LOOP), JSON.stringify(listed));
    const acknowledged = await call("acknowledge_capture_audio_chunk", { sessionId: id, chunkId: CHUNK });
    assert.ok(acknowledged.refused?.includes(LOOP), JSON.stringify(acknowledged));
    const exported = await call("export_to_vtt", { sessionId: id, words: [{ text: "hi", start_ms: 0, end_ms: 500 }] });
    assert.ok(exported.refused?.includes(LOOP), JSON.stringify(exported));

    assert.equal(await readFile(join(target, "audio-recovery", CHUNK), "utf8"), "theirs");
    assert.deepEqual((await readdir(target)).sort(), ["audio-recovery"]);
  });

  it("takes the same session ids in every command that names a folder", async () => {
    const uuid = randomUUID();
    const cases = [
      [uuid, true],
      [uuid.toUpperCase(), true],
      [uuid.replaceAll("-", ""), true],
      [`{${uuid}}`, true],
      [`urn:uuid:${uuid}`, true],
      ["ok_id-2", false],
      ["../escape", false],
      ["", false],
    ];
    for (const [id, valid] of cases) {
      const exported = await call("export_to_vtt", { sessionId: id, words: [] });
      const listed = await call("list_capture_audio_chunks", { sessionId: id });
      const acknowledged = await call("acknowledge_capture_audio_chunk", { sessionId: id, chunkId: CHUNK });
      if (valid) {
        assert.deepEqual(exported, { resolved: join(sessions, id, "transcript.vtt") }, id);
        assert.deepEqual(listed, { resolved: [] }, id);
        assert.deepEqual(acknowledged, { resolved: null }, id);
      } else {
        for (const answer of [exported, listed, acknowledged]) assert.equal(answer.refused, "Invalid session ID", id);
      }
    }
    // start_capture refuses what the others refuse (the root answers before any audio is touched).
    const params = { session_id: "ok_id-2", retain_audio: true, languages: [], onboarding: false, model: "", base_url: "",
                     api_key: "k", keywords: [], mic_device: null, transcription_mode: "batch", participant_human_ids: [],
                     self_human_id: null };
    assert.equal((await call("start_capture", { params })).refused, "start session failed");
  });

  it("reads subtitles of the vault or chosen in the file dialog only, never through a later link or from a FIFO", async () => {
    const secret = join(outside, "secret.srt");
    await writeFile(secret, SRT);
    await writeFile(join(outside, "talk.srt"), SRT);
    await writeFile(join(app.home, "home.srt"), SRT);
    await writeFile(join(app.home, "swapped.srt"), SRT);
    execFileSync("mkfifo", [join(app.home, "pipe.srt")]);
    const chosen = [join(outside, "talk.srt"), join(app.home, "swapped.srt"), join(app.home, "pipe.srt")];
    await queueDialogAnswers(app, chosen);
    for (const path of chosen) assert.deepEqual(await invokeInPage(page, "plugin:dialog|open", { options: {} }), { resolved: path });
    // Replaced by a link after it was chosen: the link leads to a file nobody chose.
    await rm(join(app.home, "swapped.srt"));
    await symlink(secret, join(app.home, "swapped.srt"));
    const parse = (path) => call("parse_subtitle", { path });
    const refused = "The subtitles were not read: only a subtitle file you choose with Import subtitles… can be read. Choose the file there.";

    assert.deepEqual(await parse(join(outside, "talk.srt")), {
      resolved: { tokens: [{ text: "hello", start_time: 1000, end_time: 2000, speaker: "1" }], skipped: 0 },
    });
    assert.equal((await parse(join(app.home, "pipe.srt"))).refused, IO + "not a regular file");
    for (const path of [join(app.home, "swapped.srt"), join(app.home, "home.srt"), secret, "/etc/shadow", join(outside, "none.srt")]) {
      assert.equal((await parse(path)).refused, refused, path);
    }
  });
});
