// A session's recording as the session page shows it: where it is, how long and how large it is, and
// moving it to a session that has none (copied there, then removed here).

import type { AudioFileMetadata, AudioSourceMetadata } from "../bindings";
import { userErrorText } from "../command-errors";

/** The vault commands the recording uses; the tests give fakes. */
export interface RecordingDeps {
  exists: (sessionId: string) => Promise<boolean>;
  path: (sessionId: string) => Promise<string>;
  metadata: (sessionId: string) => Promise<AudioFileMetadata | null>;
  sourceMetadata: (sourcePath: string) => Promise<AudioSourceMetadata>;
  copy: (sourceSessionId: string, targetSessionId: string) => Promise<boolean>;
  remove: (sessionId: string) => Promise<boolean>;
}

export type RecordingInfo = { path: string; sizeBytes: number | null; durationMs: number | null; sha256: string | null } | null;

/** The recording, or null when the session has none. Its size, length and digest are left out (null)
 * when they cannot be read; the player still plays it. */
export async function readRecording(sessionId: string, deps: RecordingDeps): Promise<RecordingInfo> {
  if (!(await deps.exists(sessionId))) return null;
  const path = await deps.path(sessionId);
  const [metadata, durationMs] = await Promise.all([deps.metadata(sessionId).catch(() => null), lengthAt(path, deps)]);
  return { path, sizeBytes: metadata?.sizeBytes ?? null, durationMs, sha256: metadata?.sha256 ?? null };
}

function lengthAt(path: string, deps: Pick<RecordingDeps, "sourceMetadata">): Promise<number | null> {
  return deps.sourceMetadata(path).then(
    (source) => source.durationMs ?? null,
    () => null,
  );
}

/** The recording's length alone (its file is not read whole for a digest); null as in readRecording. */
export async function recordingLengthMs(sessionId: string, deps: Pick<RecordingDeps, "exists" | "path" | "sourceMetadata">): Promise<number | null> {
  if (!(await deps.exists(sessionId))) return null;
  return lengthAt(await deps.path(sessionId), deps);
}

export function formatDuration(ms: number): string {
  // Whole seconds, as players count them.
  const total = Math.floor(ms / 1000);
  const hours = Math.floor(total / 3600);
  const minutes = Math.floor((total % 3600) / 60);
  const seconds = String(total % 60).padStart(2, "0");
  return hours > 0 ? `${hours}:${String(minutes).padStart(2, "0")}:${seconds}` : `${minutes}:${seconds}`;
}

export function formatSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  const units = ["KB", "MB", "GB"];
  let value = bytes / 1024;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit += 1;
  }
  return `${value < 10 ? value.toFixed(1) : Math.round(value)} ${units[unit]}`;
}

/** Moves the recording of `sourceId` to `targetId`, which must have none: copied first, then removed
 * from the source, so a failure leaves it where it was or in both. Throws a sentence. */
export async function moveRecording(sourceId: string, targetId: string, deps: Pick<RecordingDeps, "copy" | "remove">): Promise<void> {
  let copied: boolean;
  try {
    copied = await deps.copy(sourceId, targetId);
  } catch (reason) {
    const text = userErrorText(reason);
    if (text.includes("audio_target_exists")) throw new Error("That session already has a recording. Choose one without a recording.");
    throw new Error(`The recording was not moved: ${text}`);
  }
  if (!copied) throw new Error("This session has no recording to move.");
  try {
    await deps.remove(sourceId);
  } catch (reason) {
    throw new Error(`The recording was copied to the other session, but could not be removed from this one: ${userErrorText(reason)}`);
  }
}
