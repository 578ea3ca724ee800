// What the batch transcription suites share: the "transcription-event" events a page receives,
// recorded in the page and read per session; the executable with such a page; a spoken recording.

import { execFileSync } from "node:child_process";
import { mkdtemp } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { eventually, startWithConnectedPage } from "./harness.mjs";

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

/** espeak-ng speaking `text` into `name` in a new temporary folder; the file's path. */
export async function spokenRecording(text, name = "speech.wav") {
  const path = join(await mkdtemp(join(tmpdir(), "brevanto-speech-")), name);
  execFileSync("espeak-ng", ["-w", path, text]);
  return path;
}
