// What became of the audio the back end deleted or rebuilt after a capture: the failures it keeps
// until they are acknowledged, one notice per session (a success says nothing).

import { transcriptionCommands } from "../bindings";
import { sessionTitle } from "../data/sessions";

export interface CleanupNotice {
  /** The capture's session; empty for the start-up clean-up, which concerns no single session. */
  sessionId: string;
  /** The back end's message, as it must be acknowledged. */
  message: string;
  text: string;
}

const FAILURES = [
  { prefix: "audio_recovery_failed:", verb: "recovered" },
  { prefix: "audio_deletion_failed:", verb: "deleted" },
] as const;

/** The notice text of one outcome; null for a success or a message of another kind. */
export function cleanupText(message: string, title: string | null): string | null {
  const failure = FAILURES.find((f) => message.startsWith(f.prefix));
  if (!failure) return null;
  const detail = message.slice(failure.prefix.length).trim().replace(/[.\s]+$/, "");
  const subject = title === null ? "Audio left from an earlier recording" : `The audio of "${sessionTitle(title)}"`;
  return `${subject} could not be ${failure.verb}${detail ? `: ${detail}` : ""}.`;
}

/** The notices of `get_capture_audio_cleanup_status`'s object, in session-id order, the start-up one first. */
export function cleanupNotices(status: unknown, titles: ReadonlyMap<string, string>): CleanupNotice[] {
  if (typeof status !== "object" || status === null || Array.isArray(status)) return [];
  return Object.entries(status as Record<string, unknown>)
    .sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0))
    .flatMap(([sessionId, message]) => {
      if (typeof message !== "string") return [];
      const text = cleanupText(message, sessionId === "" ? null : (titles.get(sessionId) ?? ""));
      return text === null ? [] : [{ sessionId, message, text }];
    });
}

export interface CleanupApi {
  status: () => Promise<unknown>;
  acknowledge: (sessionId: string, message: string) => Promise<null>;
}

export const bridgeCleanup: CleanupApi = {
  status: transcriptionCommands.getCaptureAudioCleanupStatus,
  acknowledge: transcriptionCommands.acknowledgeCaptureAudioCleanupStatus,
};

/** The session ids a status names (the start-up entry left out), to look their titles up. */
export function cleanupSessionIds(status: unknown): string[] {
  if (typeof status !== "object" || status === null || Array.isArray(status)) return [];
  return Object.keys(status).filter((id) => id !== "");
}
