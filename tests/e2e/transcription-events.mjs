// What the batch transcription suites share: the "transcription-event" events a page receives,
// recorded in the page and read per session; the executable with such a page; a spoken recording; a
// suite's run of one provider's file transcription against its fake.

import { execFileSync } from "node:child_process";
import { rmSync } from "node:fs";
import { mkdtemp } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before } from "node:test";
import { pickFiles } from "./dialog-answers.mjs";
import { eventually, invokeInPage, setProviderAddress, startWithConnectedPage } from "./harness.mjs";

export async function recordTranscriptionEvents(page) {
  await page.evaluate(async () => {
    const bridge = await import("/assets/bridge.js");
    window.transcriptionEvents = [];
    bridge.listen("plugin:transcription:transcription-event", (event) => window.transcriptionEvents.push(event.payload));
  });
}

export async function eventsOf(page, sessionId) {
  const events = await page.evaluate(() => window.transcriptionEvents);
  return events.filter((event) => event.session_id === sessionId);
}

/** The session's events once its run has completed or failed. */
export function eventsUntilTheRunEnds(page, sessionId, limitMs = 30_000) {
  return eventually(async () => {
    const events = await eventsOf(page, sessionId);
    return events.some((event) => event.type === "completed" || event.type === "failed") ? events : null;
  }, `the end of the run of ${sessionId}`, limitMs);
}

/** The executable with a connected page that records the transcription events: { app, page, close }. */
export async function startWithTranscriptionEvents(extraEnv = {}) {
  const started = await startWithConnectedPage(extraEnv);
  try {
    await recordTranscriptionEvents(started.page);
  } catch (error) {
    await started.close();
    throw error;
  }
  return started;
}

/**
 * What a user does before a file run: picks `file` in the back end's open chooser of `page`'s window
 * (the back end sends only a vault's recording or a picked file) and, where `baseUrl` is given, sets it
 * as `provider`'s address in Settings > Transcription (the only address a run may use besides the
 * provider's default).
 */
export async function prepareFileRun(app, page, { file, provider, baseUrl }) {
  if (file) await pickFiles(app, page, [file]);
  if (baseUrl === undefined) return;
  await setProviderAddress(page, app, "stt_base_urls", provider, baseUrl);
}

// The recordings' folders, removed when the suite's process ends.
const spokenFolders = [];
process.once("exit", () => spokenFolders.forEach((folder) => rmSync(folder, { recursive: true, force: true })));

/** espeak-ng speaking `text` into `name` in a new temporary folder; the file's path. */
export async function spokenRecording(text, name = "speech.wav") {
  const folder = await mkdtemp(join(tmpdir(), "brevanto-speech-"));
  spokenFolders.push(folder);
  const path = join(folder, name);
  execFileSync("espeak-ng", ["-w", path, text]);
  return path;
}

/**
 * One provider's file transcription against a fake, for the suite it is made in: before the suite's
 * tests an espeak-ng recording of `phrase`, the fake `startFake()` gives and the executable; after them
 * both stopped. `run.start(sessionId, apiKey)` calls start_transcription with the provider, the
 * recording, the fake's base URL, English and `params`; `run.ended(sessionId)` waits for the run's
 * end; `run.fake` is the fake.
 */
export function providerFileRun({ provider, phrase, startFake, params = {} }) {
  const run = {};
  let page;
  let close;
  let speech;
  before(async () => {
    speech = await spokenRecording(phrase);
    run.fake = await startFake();
    let app;
    ({ app, page, close } = await startWithTranscriptionEvents());
    await prepareFileRun(app, page, { file: speech, provider, baseUrl: run.fake.baseUrl });
  });
  after(async () => {
    await close?.();
    await run.fake?.stop();
  });
  run.start = (sessionId, apiKey) =>
    invokeInPage(page, "plugin:transcription|start_transcription", {
      params: { session_id: sessionId, provider, file_path: speech, base_url: run.fake.baseUrl, api_key: apiKey, languages: ["en"], ...params },
    });
  run.ended = (sessionId) => eventsUntilTheRunEnds(page, sessionId);
  return run;
}
