// "Import recording…": an audio file chosen in the file dialog (in a browser tab: picked in the browser
// and sent into the session's folder first) becomes a session's recording (`audio_import` converts it
// into the session's audio.mp3), a new session dated from the file or a session that has none yet;
// then it is transcribed as a file.

import type { AudioImportEvent, AudioSourceMetadata } from "../bindings";
import { describeCommandError } from "../command-errors";
import { execute, type DbBridge } from "../data/db";
import { boundWorkspaceId } from "../data/workspace";

export const AUDIO_FILTERS = [{ name: "Audio", extensions: ["mp3", "wav", "m4a", "mp4", "ogg", "oga", "opus", "flac", "webm", "aac", "caf", "mkv"] }];

/**
 * When the recorded meeting took place, as the session's `started_at` and `ended_at`: it started when
 * the file was created, or else its duration before the file was last written; it ended its duration
 * later. A creation time later than the last write is when this copy came to the disk (a file copied
 * or downloaded keeps its modification time and gets a new birth time on Linux), not when the meeting
 * was recorded: the last write then dates it, as a file picked in the browser is dated. Without either
 * time the import's own time stands in; without a duration the end is the start.
 */
export function importDating(metadata: AudioSourceMetadata, now: number): { startedAt: string; endedAt: string } {
  const duration = metadata.durationMs ?? 0;
  const modified = metadata.modifiedAt ? Date.parse(metadata.modifiedAt) : NaN;
  const birth = metadata.createdAt ? Date.parse(metadata.createdAt) : NaN;
  const created = Number.isFinite(modified) && birth > modified ? NaN : birth;
  const start = Number.isFinite(created) ? created : Number.isFinite(modified) ? modified - duration : now;
  return { startedAt: new Date(start).toISOString(), endedAt: new Date(start + duration).toISOString() };
}

/** What a refused import says to the user: the vault's codes and the decoder's refusal of a file that is
 * no audio as sentences, other texts as the command errors word them (the system's "(os error N)"). */
export function importErrorText(text: string): string {
  const trimmed = text.trim().replace(/[.\s]+$/, "");
  if (trimmed === "audio_source_not_allowed") return "The file is not there any more, or Brevanto may not read it where it is";
  if (trimmed === "audio_import_empty_input") return "The file holds no audio";
  if (trimmed === "Invalid data found when processing input") return "The file holds no audio Brevanto can read: it may not be a recording, or it is damaged";
  if (trimmed.startsWith("audio_import_mp3_encode:")) return `The audio could not be converted to MP3 (${trimmed.slice("audio_import_mp3_encode:".length).trim()})`;
  return describeCommandError(trimmed);
}

/** The file's name without its folders and extension, as a new session's title. */
export function titleFromPath(path: string): string {
  const name = path.split(/[\\/]/).pop() ?? "";
  const dot = name.lastIndexOf(".");
  return (dot > 0 ? name.slice(0, dot) : name).trim();
}

/** A recording the user picked. */
export interface PickedRecording {
  /** Its file name (or path): a new session's title. */
  name: string;
  /** Puts it where the import reads it for `sessionId`; answers that path. */
  place: (sessionId: string) => Promise<string>;
  /** The times a new session is dated from, read once it is placed. */
  metadata: (placedPath: string) => Promise<AudioSourceMetadata>;
}

/** A file the file dialog gave: read where it is. */
export function dialogRecording(path: string, sourceMetadata: (path: string) => Promise<AudioSourceMetadata>): PickedRecording {
  return { name: path, place: async () => path, metadata: sourceMetadata };
}

/** A file the browser picked: sent into the session's folder by `upload` first. The copy is new, so
 * the meeting is dated from the browser's modification time, with the copy's duration. */
export function browserRecording(
  file: { name: string; lastModified: number },
  upload: (sessionId: string) => Promise<string>,
  sourceMetadata: (path: string) => Promise<AudioSourceMetadata>,
): PickedRecording {
  return {
    name: file.name,
    place: upload,
    metadata: async (path) => ({ ...(await sourceMetadata(path)), createdAt: null, modifiedAt: new Date(file.lastModified).toISOString() }),
  };
}

export interface ImportDeps {
  db: DbBridge;
  chooseFile: () => Promise<PickedRecording | null>;
  importAudio: (sessionId: string, sourcePath: string) => Promise<string>;
  /** Removes a session's folder with everything in it. */
  removeSessionFolder: (sessionId: string) => Promise<unknown>;
  /** Listens to every import's events; gives the function that stops listening. */
  listen: (handler: (event: AudioImportEvent) => void) => () => void;
  newId: () => string;
  now: () => number;
}

/**
 * Imports a picked file into `sessionId`, or into a new session dated from the file when it is null.
 * Resolves to the session's id, or null when the dialog was cancelled; `onProgress` gets the
 * conversion's fraction. A new session's row is written once its recording is in place, so a failed
 * import leaves no session; its folder (the browser's copy, a part of the conversion) goes too. The
 * error is rejected.
 */
export async function importRecording(sessionId: string | null, deps: ImportDeps, onProgress: (fraction: number) => void = () => {}): Promise<string | null> {
  const picked = await deps.chooseFile();
  if (!picked) return null;
  const target = sessionId ?? deps.newId();
  let failed: string | null = null;
  const unlisten = deps.listen((event) => {
    if (event.session_id !== target) return;
    if (event.type === "audioImportProgress" && typeof event.percentage === "number") onProgress(Math.min(1, Math.max(0, event.percentage)));
    else if (event.type === "audioImportCompleted") onProgress(1);
    else if (event.type === "audioImportFailed") failed = event.error;
  });
  try {
    const sourcePath = await picked.place(target);
    const dating = sessionId === null ? importDating(await picked.metadata(sourcePath), deps.now()) : null;
    await deps.importAudio(target, sourcePath);
    if (dating !== null) {
      const workspaceId = await boundWorkspaceId(deps.db);
      await execute(
        "INSERT INTO sessions (id, workspace_id, kind, title, started_at, ended_at) VALUES (?, ?, 'meeting', ?, ?, ?)",
        [target, workspaceId, titleFromPath(picked.name), dating.startedAt, dating.endedAt],
        deps.db,
      );
    }
    return target;
  } catch (reason) {
    if (sessionId === null) await deps.removeSessionFolder(target).catch(() => undefined);
    throw failed !== null ? new Error(failed) : reason;
  } finally {
    unlisten();
  }
}
