// What the voiceprint suites seed: a transcript of two remote speakers in words of 500 ms with speaker
// indexes, and its recording (espeak-ng speech of the same sentences) in the session's folder, attached
// as the session's audio, from which the back end's own extraction makes the candidates.

import { execFileSync } from "node:child_process";
import { randomUUID } from "node:crypto";
import { mkdir } from "node:fs/promises";
import { join } from "node:path";
import { writeAppDb } from "./harness.mjs";

export const WORKSPACE = "local";

// Remote speaker 0 speaks 0-3 s and 6-7.5 s, remote speaker 1 speaks 3-6 s.
export const timeline = [
  ["a", 0, 0, "We should ship the release on Monday morning."],
  ["b", 1, 3000, "I agree, the tests are all green now."],
  ["c", 0, 6000, "Great, then it is settled."],
];

export const words = timeline.flatMap(([prefix, speaker, start, text]) =>
  text.split(" ").map((word, i) => ({ id: `${prefix}${i + 1}`, text: word, start_ms: start + i * 500, end_ms: start + i * 500 + 450, channel: 1, state: "final", speaker_index: speaker })),
);

/** Writes the recording into the session's folder and its "session_audio" attachment row through
 * `execute(sql, params)`; the recording's path. */
export async function attachRecording(app, execute, sessionId) {
  const folder = join(app.home, "data", "brevanto", "sessions", sessionId);
  await mkdir(folder, { recursive: true });
  const audio = join(folder, "audio.wav");
  execFileSync("espeak-ng", ["-s", "110", "-w", audio, timeline.map(([, , , text]) => text).join(" ")]);
  await execute("INSERT INTO session_attachments (id, workspace_id, session_id, filename, relative_path, source_type) VALUES (?, ?, ?, 'audio.wav', 'audio.wav', 'session_audio')", [randomUUID(), WORKSPACE, sessionId]);
  return audio;
}

/** Moves every candidate of the transcript past its expiry, written into app.db by sqlite3. */
export function expireCandidates(app, transcriptId) {
  writeAppDb(app, `UPDATE voiceprint_candidates SET expires_at = '2020-01-01T00:00:00.000Z' WHERE source_transcript_id = '${transcriptId}'`);
}
