import { describe, expect, it, vi } from "vitest";
import { holdsNothingOfTheUser, mayCheckForSpeech, settleAutomaticCapture, type DiscardDeps, type SessionHoldings, type StoppedAutomaticCapture } from "./automatic-discard";

const CANDIDATE: StoppedAutomaticCapture = { sessionId: "s1", automatic: true, hadAudioOrTranscript: false, initialTitle: "Meeting with Zoom", transcriptTouched: false, transcriptionCompleted: true };
const EMPTY: SessionHoldings = { title: "Meeting with Zoom", liveAttachments: 0, noteText: false, transcriptWords: false, generatedNotes: false, meetingChat: false, manualParticipants: false, tags: false };

describe("the discard decision of an automatic capture", () => {
  it.each<[string, Partial<StoppedAutomaticCapture>, boolean]>([
    ["a silent automatic capture", {}, true],
    ["one started by the user", { automatic: false }, false],
    ["one that kept audio or a transcript", { hadAudioOrTranscript: true }, false],
    ["one whose initial title is not known", { initialTitle: null }, false],
    ["one whose transcript the user touched", { transcriptTouched: true }, false],
    ["one whose transcription did not complete", { transcriptionCompleted: false }, false],
  ])("asks for speech: %s -> %s", (_, change, asks) => {
    expect(mayCheckForSpeech({ ...CANDIDATE, ...change })).toBe(asks);
  });

  it.each<[string, Partial<SessionHoldings>, boolean]>([
    ["nothing", {}, true],
    ["a new title", { title: "Renamed" }, false],
    ["a live attachment", { liveAttachments: 1 }, false],
    ["note text", { noteText: true }, false],
    ["transcript words", { transcriptWords: true }, false],
    ["generated notes", { generatedNotes: true }, false],
    ["the meeting chat", { meetingChat: true }, false],
    ["a participant added by hand", { manualParticipants: true }, false],
    ["a tag", { tags: true }, false],
  ])("holds nothing of the user's with %s -> %s", (_, change, empty) => {
    expect(holdsNothingOfTheUser("Meeting with Zoom", { ...EMPTY, ...change })).toBe(empty);
  });
});

function deps(overrides: Partial<DiscardDeps> = {}): DiscardDeps & { calls: string[] } {
  const calls: string[] = [];
  const log = <T>(name: string, value: T) => async () => {
    calls.push(name);
    return value;
  };
  return { calls, beforeDelete: () => void calls.push("page left"), hasSpeech: log("speech", false), readHoldings: log("holdings", EMPTY), deleteAudio: log("audio", true), deleteSession: log("session", undefined), ...overrides };
}

describe("settling an automatic capture", () => {
  it("discards a silent one: the speech check, the re-read, the page left, the audio, then the session", async () => {
    const d = deps();
    expect(await settleAutomaticCapture(CANDIDATE, d)).toBe("discarded");
    expect(d.calls).toEqual(["speech", "holdings", "page left", "audio", "session"]);
  });

  it.each<[string, Partial<DiscardDeps>]>([
    ["speech heard", { hasSpeech: async () => true }],
    ["the user's note written meanwhile", { readHoldings: async () => ({ ...EMPTY, noteText: true }) }],
    ["the session gone", { readHoldings: async () => null }],
    ["the audio not deleted", { deleteAudio: async () => false }],
  ])("keeps it with %s, deleting nothing", async (_, change) => {
    const deleteSession = vi.fn(async () => undefined);
    expect(await settleAutomaticCapture(CANDIDATE, deps({ ...change, deleteSession }))).toBe("kept");
    expect(deleteSession).not.toHaveBeenCalled();
  });

  it("keeps it, with the warning, when a check fails", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const d = deps({ hasSpeech: async () => Promise.reject(new Error("no audio file")) });
    expect(await settleAutomaticCapture(CANDIDATE, d)).toBe("kept");
    expect(warn.mock.calls[0]![0]).toBe("[listener] keeping automatic capture after an inconclusive activity check");
    warn.mockRestore();
  });

  it("asks nothing for a capture the user started", async () => {
    const d = deps();
    expect(await settleAutomaticCapture({ ...CANDIDATE, automatic: false }, d)).toBe("kept");
    expect(d.calls).toEqual([]);
  });
});
