import { describe, expect, it } from "vitest";
import { cleanupNotices, cleanupText } from "./audio-cleanup";

describe("audio clean-up notices", () => {
  it.each([
    ["audio_recovery_failed: disk full", "Weekly", 'The audio of "Weekly" could not be recovered: disk full.'],
    ["audio_deletion_failed: Permission denied.", "Weekly", 'The audio of "Weekly" could not be deleted: Permission denied.'],
    ["audio_recovery_failed:", "  ", 'The audio of "Untitled session" could not be recovered.'],
    ["audio_deletion_failed: Cleanup is deferred while the recording is in use", null, "Audio left from an earlier recording could not be deleted: Cleanup is deferred while the recording is in use."],
    ["audio_recovery_completed", "Weekly", null],
    ["audio_deletion_completed", "Weekly", null],
    ["something else", "Weekly", null],
  ])("%s", (message, title, expected) => {
    expect(cleanupText(message, title)).toBe(expected);
  });

  it("gives one notice per failed session, the start-up one under the empty key, and skips successes", () => {
    const status = { s2: "audio_deletion_failed: busy", "": "audio_recovery_failed: gone", s1: "audio_recovery_completed", s3: 7 };
    expect(cleanupNotices(status, new Map([["s2", "Design review"]]))).toEqual([
      { sessionId: "", message: "audio_recovery_failed: gone", text: "Audio left from an earlier recording could not be recovered: gone." },
      { sessionId: "s2", message: "audio_deletion_failed: busy", text: 'The audio of "Design review" could not be deleted: busy.' },
    ]);
    expect(cleanupNotices(null, new Map())).toEqual([]);
    expect(cleanupNotices({}, new Map())).toEqual([]);
  });
});
