// A disk that fills up while a meeting is recorded, against the real executable on a private PulseAudio
// server: the home lies on a small tmpfs of the test's own (mounted as root; skipped otherwise), the
// recording is started from a session's page, then a file takes every free byte. The page says that
// saving the audio was interrupted while the recording goes on, the user's stop names the reason, what
// was written is whole MP3 frames, a new session refused for the full disk says so in words, and once
// space is freed the library opens again after a restart.

import assert from "node:assert/strict";
import { execFile, execFileSync } from "node:child_process";
import { mkdir, mkdtemp, readFile, readdir, rm, stat, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { promisify } from "node:util";
import { after, before, describe, it } from "node:test";
import { queueDialogAnswers } from "./dialog-answers.mjs";
import { eventually, invokeInPage, newSessionInPage, openBrowser, openConnectedPage, photograph, rows, startBrevanto } from "./harness.mjs";
import { startPulse } from "./pulse.mjs";
import { toneWav } from "./tone-wav.mjs";

const run = promisify(execFile);
const LIMIT_MS = 30_000;
// Room for the app's first start and the storage check's 256 MiB of free space, which the filler takes.
const DISK_MIB = 320;

// MPEG audio layer III: kbit/s by bitrate index (MPEG-1, then MPEG-2 and 2.5) and Hz by rate index.
const BITRATES = [
  [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320],
  [0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160],
];
const RATES = { 3: [44100, 48000, 32000], 2: [22050, 24000, 16000], 0: [11025, 12000, 8000] };

/** The number of MP3 frames that fill the bytes exactly, one after another from the first; fails on a
 * byte that starts no frame or a last frame cut short. */
function wholeMp3Frames(bytes) {
  let at = 0;
  let frames = 0;
  while (at < bytes.length) {
    assert.ok(at + 4 <= bytes.length && bytes[at] === 0xff && (bytes[at + 1] & 0xe0) === 0xe0, `no frame at byte ${at} of ${bytes.length}`);
    const version = (bytes[at + 1] >> 3) & 3;
    const kbps = BITRATES[version === 3 ? 0 : 1][bytes[at + 2] >> 4];
    const rate = RATES[version][(bytes[at + 2] >> 2) & 3];
    const length = Math.floor(((version === 3 ? 144 : 72) * kbps * 1000) / rate) + ((bytes[at + 2] >> 1) & 1);
    assert.ok(at + length <= bytes.length, `the last frame, at byte ${at}, is cut short`);
    at += length;
    frames += 1;
  }
  return frames;
}

const asRoot = process.getuid?.() === 0;

describe("a full disk during a recording", { skip: !asRoot && "needs root to mount a tmpfs" }, () => {
  let mount;
  let pulse;
  let app;
  let browser;
  let page;
  let home;
  const filler = () => join(mount, "filler");
  const call = (command, args) => invokeInPage(page, `plugin:transcription|${command}`, args);

  before(async () => {
    mount = await mkdtemp(join(tmpdir(), "brevanto-e2e-disk-"));
    execFileSync("mount", ["-t", "tmpfs", "-o", `size=${DISK_MIB}m,mode=0700`, "tmpfs", mount]);
    home = join(mount, "home");
    await mkdir(home);
    pulse = await startPulse();
    await pulse.addMicrophone();
    app = await startBrevanto(pulse.env, { home });
    browser = await openBrowser();
    page = await openConnectedPage(browser, app);
  });

  after(async () => {
    await browser?.close();
    await app?.stop();
    await pulse?.stop();
    if (mount) {
      try {
        execFileSync("umount", [mount]);
      } catch {
        // left mounted when something still holds it; the folder stays then
      }
      await rm(mount, { recursive: true, force: true });
    }
  });

  it("tells the user when the disk fills, names the reason at the stop and keeps whole frames", async () => {
    const sessionId = await newSessionInPage(page, app, "Planning on a full disk");
    await page.evaluate(async () => {
      const bridge = await import("/assets/bridge.js");
      window.captureEvents = [];
      for (const name of ["capture-lifecycle-event", "capture-status-event", "capture-data-event"]) {
        bridge.listen(`plugin:transcription:${name}`, (event) => window.captureEvents.push({ name, ...event.payload }));
      }
    });
    const panel = page.getByRole("region", { name: "Recording" });
    await panel.getByRole("button", { name: "Record", exact: true }).click();
    await panel.getByRole("button", { name: "Record audio only" }).click();
    await panel.getByRole("button", { name: "Stop" }).waitFor();
    await eventually(async () => (await call("get_capture_snapshot")).resolved?.state === "active", "an active capture", LIMIT_MS);
    await new Promise((done) => setTimeout(done, 2000));
    // Every free byte taken (dd ends with "No space left on device").
    await run("dd", ["if=/dev/zero", `of=${filler()}`, "bs=1M"]).catch(() => undefined);
    assert.equal(execFileSync("df", ["--output=avail", mount], { encoding: "utf8" }).split("\n")[1].trim(), "0");

    const notice = panel.getByRole("alert");
    await notice.waitFor({ timeout: LIMIT_MS });
    // The full disk in words (as the system's error, or at the folder it was met), its advice once.
    assert.match(
      await notice.textContent(),
      /^Saving the audio was interrupted: (?:The disk is full|The disk that holds \/\S+ is full)\. Free some space[^.]*\. The recording goes on\.$/,
    );
    await photograph(page, "full-disk/recording");
    const heard = await eventually(
      async () => (await page.evaluate(() => window.captureEvents)).find((event) => JSON.stringify(event).includes("audio_storage_unavailable")),
      "the page to hear that audio saving stopped",
      LIMIT_MS,
    );
    assert.equal(heard.session_id, sessionId, JSON.stringify(heard));
    assert.equal((await call("get_capture_snapshot")).resolved?.state, "active");
    await panel.getByRole("button", { name: "Stop" }).click();
    const stopped = await eventually(
      async () => (await page.evaluate(() => window.captureEvents)).find((event) => event.name === "capture-lifecycle-event" && event.type === "stopped"),
      "the stopped event",
      LIMIT_MS,
    );
    assert.equal(stopped.session_id, sessionId);
    assert.match(stopped.error ?? "", /^audio_storage_unavailable: /, JSON.stringify(stopped));
    await eventually(async () => (await call("get_capture_snapshot")).resolved?.state === "inactive", "the capture to end", LIMIT_MS);

    const data = join(home, "data");
    const found = (await readdir(data, { recursive: true })).find((path) => path.endsWith(`${sessionId}/audio.mp3`));
    assert.ok(found, "no audio.mp3 was kept");
    const recording = join(data, found);
    assert.ok((await stat(recording)).size > 1000, `${recording} is nearly empty`);
    const frames = wholeMp3Frames(await readFile(recording));
    assert.ok(frames > 20, `${frames} frames`);

    // A write the database refuses for the full disk is told in words, not by the database's code.
    await page.goto(new URL("/app", app.origin).href);
    await page.getByRole("button", { name: "New session" }).first().click();
    const refused = page.getByRole("alert").filter({ hasText: "Could not create a session" });
    await refused.waitFor({ timeout: LIMIT_MS });
    assert.equal(await refused.textContent(), "Could not create a session: The disk is full. Free some space and try again.");
  });

  it("leaves no session and no folder of an import the full disk refuses", async () => {
    const sourceDir = await mkdtemp(join(tmpdir(), "brevanto-e2e-disk-source-"));
    const source = join(sourceDir, "Standup.wav");
    await writeFile(source, toneWav(600));
    // The chooser's answer is queued beside the home, on the full disk: a moment of room for it. Then
    // the disk is left with room for the new session's row, not for the ten minutes of MP3.
    await rm(filler());
    await queueDialogAnswers(app, [source]);
    await run("dd", ["if=/dev/zero", `of=${filler()}`, "bs=1M"]).catch(() => undefined);
    await run("truncate", ["-s", "-512K", filler()]);
    const sessions = join(home, "data", "brevanto", "sessions");
    const before = (await readdir(sessions, { recursive: true })).sort();
    const count = () => rows(app, "SELECT count(*) AS n FROM sessions")[0].n;
    const known = count();

    await page.goto(new URL("/app", app.origin).href);
    await page.getByRole("button", { name: "Import recording…" }).click();
    const refusal = page.getByText("The recording was not imported: The disk is full. Free some space and try again.");
    await refusal.waitFor({ timeout: LIMIT_MS });
    await photograph(page, "full-disk/import-refused");
    assert.equal(count(), known, "no session row, not even a deleted one");
    assert.deepEqual((await readdir(sessions, { recursive: true })).sort(), before);
    await rm(sourceDir, { recursive: true, force: true });
  });

  it("opens the library again after a restart once space is freed", async () => {
    await rm(filler());
    await page.close();
    await app.stop({ keepHome: true });
    app = await startBrevanto(pulse.env, { home });
    page = await openConnectedPage(browser, app);
    await page.getByRole("heading", { name: "Sessions", exact: true }).waitFor();
    assert.deepEqual(rows(app, "PRAGMA integrity_check"), [{ integrity_check: "ok" }]);
  });
});
