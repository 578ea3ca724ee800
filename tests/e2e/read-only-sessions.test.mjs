// A recording into a sessions folder that cannot be written, against the real executable on a private
// PulseAudio server: the library's sessions/ folder is bound read-only over itself (as root; skipped
// otherwise, as a read-only mount needs it), then a recording is started from a session's page. The
// recording panel says in the user's words that saving the audio was interrupted, which folder and why,
// and what to do; the user's stop says the same. No page names Brevanto's inner parts (an actor, a task)
// or the event's code.

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdir, rm } from "node:fs/promises";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { eventually, invokeInPage, newSessionInPage, openBrowser, openConnectedPage, photograph, startBrevanto, watchErrors } from "./harness.mjs";
import { startedHome } from "./damaged-library.mjs";
import { startPulse } from "./pulse.mjs";

const LIMIT_MS = 30_000;
const INNER_TEXTS = /\bactor\b|recorder_actor|\btask\b|panicked|audio_storage_unavailable|free space/;

const asRoot = process.getuid?.() === 0;

describe("a recording into a read-only sessions folder", { skip: !asRoot && "needs root to mount a file system" }, () => {
  let pulse;
  let app;
  let browser;
  let page;
  let sessions;
  let mounted = false;
  const errors = [];

  before(async () => {
    pulse = await startPulse();
    await pulse.addMicrophone();
    const home = await startedHome();
    sessions = join(home, "data", "brevanto", "sessions");
    await mkdir(sessions, { recursive: true });
    execFileSync("mount", ["--bind", sessions, sessions]);
    mounted = true;
    execFileSync("mount", ["-o", "remount,bind,ro", sessions]);
    app = await startBrevanto(pulse.env, { home });
    browser = await openBrowser();
    page = await openConnectedPage(browser, app);
    watchErrors(page, errors);
  });

  after(async () => {
    await browser?.close();
    await app?.stop({ keepHome: true });
    await pulse?.stop();
    if (mounted) execFileSync("umount", [sessions]);
    if (app) await rm(app.home, { recursive: true, force: true });
  });

  it("tells the folder and the cause while it records and at the stop, in the user's words", async () => {
    const sessionId = await newSessionInPage(page, app, "Planning on a read-only disk");
    const folder = join(sessions, sessionId);
    const panel = page.getByRole("region", { name: "Recording" });
    await panel.getByRole("button", { name: "Record", exact: true }).click();
    await panel.getByRole("button", { name: "Record audio only" }).click();
    await panel.getByRole("button", { name: "Stop" }).waitFor();

    const notice = panel.getByRole("alert");
    await notice.waitFor({ timeout: LIMIT_MS });
    assert.equal(
      await notice.textContent(),
      `Saving the audio was interrupted: The disk that holds ${folder} can only be read. Mount it so that it can be written. The recording goes on.`,
    );
    await photograph(page, "read-only-sessions/recording");
    assert.equal((await invokeInPage(page, "plugin:transcription|get_capture_snapshot")).resolved?.state, "active");

    await panel.getByRole("button", { name: "Stop" }).click();
    const stopped = panel.getByRole("alert").filter({ hasText: "The recording stopped" });
    await stopped.waitFor({ timeout: LIMIT_MS });
    assert.equal(
      await stopped.textContent(),
      `The recording stopped; saving its audio had been interrupted: The disk that holds ${folder} can only be read. Mount it so that it can be written.`,
    );
    await eventually(async () => (await invokeInPage(page, "plugin:transcription|get_capture_snapshot")).resolved?.state === "inactive", "the capture to end", LIMIT_MS);
    assert.doesNotMatch(await page.locator("body").innerText(), INNER_TEXTS);
    await photograph(page, "read-only-sessions/stopped");
    assert.deepEqual(errors, []);
  });
});
