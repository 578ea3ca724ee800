import { describe, expect, it } from "vitest";
import type { BatchResponse, TranscriptionEvent } from "../bindings";
import type { DbBridge } from "../data/db";
import type { SettingsDocument } from "../data/settings";
import { batchWords, laterTranscriptionParams, transcribeRecording } from "./later-transcription";

const document: SettingsDocument = {
  ai: { current_stt_provider: "deepgram", current_stt_model: null, stt_base_urls: { deepgram: " http://127.0.0.1:9 " } },
  language: { spoken_languages: '["en","de"]' },
  personalization: { dictionary_terms: '["Brevanto"]' },
};

const response = (channels: { word: string; start: number; punctuated?: string; speaker?: number | null }[][]): BatchResponse => ({
  metadata: {},
  results: {
    channels: channels.map((words, channel) => ({
      alternatives: [
        {
          transcript: "",
          confidence: 1,
          words: words.map((w) => ({ word: w.word, start: w.start, end: w.start + 0.3, confidence: 1, channel, speaker: w.speaker ?? null, punctuated_word: w.punctuated ?? null })),
        },
      ],
    })),
  },
});

describe("a kept recording transcribed later", () => {
  it("asks the provider of Settings, its own address and model when Settings name none", () => {
    expect(laterTranscriptionParams("s1", "/v/sessions/s1/audio.mp3", document, "deepgram", "k")).toMatchObject({
      session_id: "s1",
      provider: "deepgram",
      file_path: "/v/sessions/s1/audio.mp3",
      model: null,
      base_url: "http://127.0.0.1:9",
      api_key: "k",
      languages: ["en", "de"],
      keywords: ["Brevanto"],
    });
    expect(laterTranscriptionParams("s1", "/a", { ai: { current_stt_model: " nova-2 " } }, "soniox", "k")).toMatchObject({ model: "nova-2", base_url: "" });
  });

  it("takes every channel's words, punctuated where given, in time order", () => {
    let n = 0;
    const words = batchWords(response([[{ word: "hello", start: 0.1 }, { word: "world", punctuated: "world.", start: 1 }], [{ word: "hi", start: 0.5, speaker: 2 }]]), () => `w${++n}`);
    expect(words.map((w) => [w.text, w.start_ms, w.end_ms, w.channel, w.speaker_index])).toEqual([
      ["hello", 100, 400, 0, null],
      ["hi", 500, 800, 1, 2],
      ["world.", 1000, 1300, 0, null],
    ]);
    expect(words.every((w) => w.state === "final")).toBe(true);
  });

  function run(outcome: (emit: (event: TranscriptionEvent) => void) => void) {
    const executed: { sql: string; params: unknown[] }[] = [];
    let listening = 0;
    const db = { execute: async (sql: string, params: unknown[]) => (executed.push({ sql, params }), []) } as unknown as DbBridge;
    let n = 0;
    const done = transcribeRecording("s1", document, "deepgram", "k", {
      db,
      audioPath: async (id) => `/v/sessions/${id}/audio.mp3`,
      listen: (handler) => {
        listening++;
        setTimeout(() => outcome(handler), 0);
        return () => listening--;
      },
      start: async () => null,
      newId: () => `id${++n}`,
      now: () => 5_000,
    });
    return { done, executed, listening: () => listening };
  }

  it("stores the answer as a batch transcript and stops listening", async () => {
    const { done, executed, listening } = run((emit) => {
      emit({ type: "completed", session_id: "other", response: response([[{ word: "no", start: 0 }]]), mode: "direct" });
      emit({ type: "completed", session_id: "s1", response: response([[{ word: "yes", start: 0 }]]), mode: "direct" });
    });
    expect(await done).toBe(1);
    expect(listening()).toBe(0);
    const [insert] = executed;
    expect(insert!.sql).toMatch(/^INSERT INTO transcripts .* VALUES \(\?, \?, 'batch'/);
    expect(insert!.params.slice(1, 7)).toEqual(["s1", "deepgram", "", "en", 5_000, 5_000]);
    expect(JSON.parse(String(insert!.params[7])).map((w: { text: string }) => w.text)).toEqual(["yes"]);
  });

  it("gives the run's error and stores nothing", async () => {
    const { done, executed, listening } = run((emit) => emit({ type: "failed", session_id: "s1", code: "unknown", error: "HTTP 401 Unauthorized" }));
    await expect(done).rejects.toThrow("HTTP 401 Unauthorized");
    expect(executed).toEqual([]);
    expect(listening()).toBe(0);
  });
});
