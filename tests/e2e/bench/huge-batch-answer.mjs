// Measures the real executable's memory while the fake Deepgram provider answers a short recording's
// file transcription with 200 MiB of words: the app's resident size before the run and its peak (VmHWM
// of /proc/<pid>/status, the whole life of the process) once the run has failed, the bytes the provider
// got out before the app stopped reading, and how the run ended. The peak must stay under 300 MB.
//   node tests/e2e/bench/huge-batch-answer.mjs

import { mkdir } from "node:fs/promises";
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { randomUUID } from "node:crypto";
import { invokeInPage, openBrowser, openConnectedPage, startBrevanto } from "../harness.mjs";
import { startFakeProvider } from "../fake-provider.mjs";
import { eventsUntilTheRunEnds, prepareFileRun, recordTranscriptionEvents } from "../transcription-events.mjs";

const memory = (pid, field) => {
  const line = readFileSync(`/proc/${pid}/status`, "utf8").split("\n").find((l) => l.startsWith(`${field}:`));
  return Number(line.split(/\s+/)[1]) / 1024;  // MiB
};

const fake = await startFakeProvider();
fake.batchAnswer("huge");
const app = await startBrevanto();
const browser = await openBrowser();
try {
  const page = await openConnectedPage(browser, app);
  await recordTranscriptionEvents(page);
  const sessionId = randomUUID();
  const made = await invokeInPage(page, "plugin:db|execute", {
    sql: "INSERT INTO sessions (id, kind, title, started_at) VALUES (?, 'meeting', 'Huge answer', strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))",
    params: [sessionId],
  });
  if ("refused" in made) throw new Error(JSON.stringify(made));
  const folder = join(app.home, "data", "brevanto", "sessions", sessionId);
  await mkdir(folder, { recursive: true });
  const recording = join(folder, "audio.wav");
  execFileSync("espeak-ng", ["-w", recording, "Hello from the memory benchmark of a huge answer."]);
  await prepareFileRun(app, page, { provider: "deepgram", baseUrl: fake.baseUrl });
  const pid = app.child.pid;
  const before = memory(pid, "VmRSS");
  const begun = Date.now();
  await invokeInPage(page, "plugin:transcription|start_transcription", {
    params: { session_id: sessionId, provider: "deepgram", file_path: recording, base_url: fake.baseUrl, api_key: "huge-key", languages: ["en"] },
  });
  const events = await eventsUntilTheRunEnds(page, sessionId, 5 * 60_000);
  const peak = memory(pid, "VmHWM");
  const end = events.at(-1);
  const figures = {
    answer_bytes_sent: fake.batchSent(),
    run_seconds: Number(((Date.now() - begun) / 1000).toFixed(2)),
    rss_before_mib: Number(before.toFixed(1)),
    peak_rss_mib: Number(peak.toFixed(1)),
    end: `${end.type} ${end.code ?? ""}: ${end.error ?? ""}`,
  };
  console.log(JSON.stringify(figures, null, 2));
  if (peak >= 300) {
    console.error(`peak resident size ${peak.toFixed(1)} MiB is not under 300 MB`);
    process.exitCode = 1;
  }
} finally {
  await browser.close();
  await app.stop();
  await fake.close();
}
