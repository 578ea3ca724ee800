import { describe, expect, it, vi } from "vitest";
import type { DictationConnection } from "../dictation/setup";
import { CHAT_DICTATION_LIMIT_MS, ChatDictation, type ChatDictationDeps } from "./dictation";

function setup(overrides: Partial<ChatDictationDeps> = {}) {
  const calls: string[] = [];
  let timer: (() => void) | null = null;
  const deps: ChatDictationDeps = {
    connection: async () => ({ setup: { microphone: "mic-1" } }) as unknown as DictationConnection,
    startRecording: vi.fn(async (microphone: string | null, owner: string) => calls.push(`start ${microphone} ${owner.replace(/[0-9a-f-]{36}$/, "<uuid>")}`)),
    stopRecording: vi.fn(async () => (calls.push("stop"), { filePath: "/tmp/d.wav", durationMs: 1000 }) as never),
    cancelRecording: vi.fn(async () => calls.push("cancel")),
    discardRecording: vi.fn(async (path: string) => calls.push(`discard ${path}`)),
    transcribe: vi.fn(async () => (calls.push("transcribe"), " hello there ")),
    setTimer: (run, ms) => {
      expect(ms).toBe(CHAT_DICTATION_LIMIT_MS);
      timer = run;
      return 1;
    },
    clearTimer: () => (timer = null),
    ...overrides,
  };
  const texts: string[] = [];
  const views: string[] = [];
  const dictation = new ChatDictation(deps, (text) => texts.push(text), (view) => views.push(view.error ?? view.phase));
  return { dictation, calls, texts, views, fireTimer: () => timer?.() };
}

describe("dictation into the chat box", () => {
  it("records under its own owner, stops on the second press, puts the text in the box and discards the file", async () => {
    const { dictation, calls, texts, views } = setup();
    await dictation.press();
    await dictation.press();
    expect(calls).toEqual(["start mic-1 chat-dictation-<uuid>", "stop", "transcribe", "discard /tmp/d.wav"]);
    expect(texts).toEqual(["hello there"]);
    expect(views).toEqual(["starting", "recording", "transcribing", "idle"]);
  });

  it("stops by itself at 300 s", async () => {
    const { dictation, calls, fireTimer } = setup();
    await dictation.press();
    fireTimer();
    await vi.waitFor(() => expect(calls.at(-1)).toBe("discard /tmp/d.wav"));
  });

  it.each([
    ["the start fails", 1, { startRecording: async () => Promise.reject(new Error("no microphone")) }, ["cancel"], "The dictation did not start: no microphone."],
    ["the transcription fails", 2, { transcribe: async () => Promise.reject(new Error("offline")) }, ["start", "stop", "discard /tmp/d.wav"], "The dictation could not be transcribed: offline."],
    ["nothing was heard", 2, { transcribe: async () => "  " }, ["start", "stop", "discard /tmp/d.wav"], "Nothing was heard. Try again closer to the microphone."],
  ])("cleans up when %s", async (_, presses, overrides, expected, error) => {
    const { dictation, calls, texts, views } = setup(overrides as Partial<ChatDictationDeps>);
    for (let press = 0; press < presses; press++) await dictation.press();
    expect(calls.map((call) => call.split(" ")[0] === "start" ? "start" : call)).toEqual(expected);
    expect(texts).toEqual([]);
    expect(views.at(-1)).toBe(error);
  });

  it.each(["starting", "recording"])("cancels when the box goes away while %s", async (phase) => {
    let started: (() => void) | null = null;
    const { dictation, calls } = setup(phase === "starting" ? { startRecording: () => new Promise((resolve) => (started = () => resolve(null))) } : {});
    const pressed = dictation.press();
    if (phase === "recording") await pressed;
    else await vi.waitFor(() => expect(started).not.toBeNull());
    dictation.dispose();
    (started as (() => void) | null)?.();
    await pressed;
    await vi.waitFor(() => expect(calls).toContain("cancel"));
    expect(calls).not.toContain("stop");
  });
});
