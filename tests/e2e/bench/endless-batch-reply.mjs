// Measures the real executable's memory while an OpenAI-style provider streams small text deltas
// without end into a batch run of a short recording, from a page that records every
// "transcription-event": the app's resident size before the run and its peak (VmHWM of
// /proc/<pid>/status, which covers the whole life of the process) when the run has ended, the
// deltas the provider sent, the events the page got and the largest of them, and the run's time.
// The peak must stay under 500 MB.
//   node tests/e2e/bench/endless-batch-reply.mjs [delta text]

import { readFileSync } from "node:fs";
import { randomUUID } from "node:crypto";
import { invokeInPage, openBrowser, openConnectedPage, startBrevanto } from "../harness.mjs";
import { startFakeTranscription } from "../fake-transcription.mjs";
import { eventsUntilTheRunEnds, recordTranscriptionEvents, spokenRecording } from "../transcription-events.mjs";

const delta = process.argv[2] ?? " and the meeting went on and on,";
const memory = (pid, field) => {
  const line = readFileSync(`/proc/${pid}/status`, "utf8").split("\n").find((l) => l.startsWith(`${field}:`));
  return Number(line.split(/\s+/)[1]) / 1024;  // MiB
};

const speech = await spokenRecording("Hello from the memory benchmark of an endless reply.");
const fake = await startFakeTranscription({ endlessDelta: delta });
const app = await startBrevanto();
const browser = await openBrowser();
try {
  const page = await openConnectedPage(browser, app);
  await recordTranscriptionEvents(page);
  const pid = app.child.pid;
  const before = memory(pid, "VmRSS");
  const sessionId = randomUUID();
  const begun = Date.now();
  await invokeInPage(page, "plugin:transcription|start_transcription", {
    params: { session_id: sessionId, provider: "openai", file_path: speech, base_url: fake.baseUrl, api_key: "endless-key", languages: ["en"] },
  });
  const events = await eventsUntilTheRunEnds(page, sessionId, 15 * 60_000);
  const seconds = (Date.now() - begun) / 1000;
  const peak = memory(pid, "VmHWM");
  const sizes = events.map((event) => JSON.stringify(event).length);
  const end = events.at(-1);
  const figures = {
    delta_bytes: Buffer.byteLength(delta),
    deltas_sent: fake.deltasSent(),
    run_seconds: Number(seconds.toFixed(2)),
    events: events.length,
    progress_events: events.filter((event) => event.type === "progress").length,
    largest_event_bytes: Math.max(...sizes),
    rss_before_mib: Number(before.toFixed(1)),
    peak_rss_mib: Number(peak.toFixed(1)),
    end: `${end.type} ${end.code ?? ""}: ${end.error ?? ""}`,
  };
  console.log(JSON.stringify(figures, null, 2));
  if (peak >= 500) {
    console.error(`peak resident size ${peak.toFixed(1)} MiB is not under 500 MB`);
    process.exitCode = 1;
  }
} finally {
  await browser.close();
  await app.stop();
  await fake.stop();
}
