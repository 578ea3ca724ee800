import { describe, expect, it } from "vitest";
import { recordingActivities } from "../sync/test-activities";
import type { BatchResponse, TranscriptionEvent } from "../bindings";
import type { DbBridge } from "../data/db";
import type { SettingsDocument } from "../data/settings";
import { onBatchTranscriptionCompleted } from "./transcription-completed";
import { BatchRunStopped, batchProviderId, batchTranscriptionParams, batchWords, transcribeRecording } from "./later-transcription";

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
    expect(batchTranscriptionParams("s1", "/v/sessions/s1/audio.mp3", document, "deepgram", "k")).toMatchObject({
      session_id: "s1",
      provider: "deepgram",
      file_path: "/v/sessions/s1/audio.mp3",
      model: null,
      base_url: "http://127.0.0.1:9",
      api_key: "k",
      languages: ["en", "de"],
      keywords: ["Brevanto"],
    });
    expect(batchTranscriptionParams("s1", "/a", { ai: { current_stt_model: " nova-2 " } }, "soniox", "k")).toMatchObject({ model: "nova-2", base_url: "" });
    // Settings' providers go under the same id; one the back end cannot run on files has none.
    expect([batchProviderId("openai"), batchProviderId("gladia"), batchProviderId("nari"), batchProviderId("")]).toEqual(["openai", "gladia", null, null]);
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

  it("spreads an answer of text only over its stated duration", () => {
    const text = { ...response([[]]), metadata: { duration: 2, timing_source: "synthetic_text" } };
    text.results.channels[0]!.alternatives[0]!.transcript = "Hello from  the test.";
    let n = 0;
    expect(batchWords(text, () => `w${++n}`).map((w) => [w.text, w.start_ms, w.end_ms])).toEqual([
      ["Hello", 0, 500],
      ["from", 500, 1000],
      ["the", 1000, 1500],
      ["test.", 1500, 2000],
    ]);
  });

  function run(outcome: (emit: (event: TranscriptionEvent) => void) => void, settings: SettingsDocument = document, extraction = async () => 1) {
    const executed: { sql: string; params: unknown[] }[] = [];
    const extracted: string[][] = [];
    const logged: string[] = [];
    const progress: unknown[] = [];
    let listening = 0;
    const db = {
      executeTransaction: async (statements: { sql: string; params: unknown[] }[]) => (executed.push(...statements), statements.map(() => 1)),
    } as unknown as DbBridge;
    let n = 0;
    const activities = recordingActivities();
    const done = transcribeRecording(
      "s1",
      settings,
      "deepgram",
      "k",
      {
        db,
        audioPath: async (id) => `/v/sessions/${id}/audio.mp3`,
        listen: (handler) => {
          listening++;
          setTimeout(() => outcome(handler), 0);
          return () => listening--;
        },
        start: async () => null,
        extractVoiceprints: async (...args) => (extracted.push(args), extraction()),
        log: (message) => logged.push(message),
        newId: () => `id${++n}`,
        now: () => 5_000,
        activities: activities.commands,
      },
      (p) => progress.push(p),
    );
    return { done, executed, extracted, logged, progress, listening: () => listening, activities: activities.calls };
  }

  it("stores the answer as one new batch transcript announces it, extracts voiceprints and stops listening while sync yields", async () => {
    const completions: unknown[] = [];
    const stop = onBatchTranscriptionCompleted((c) => completions.push(c));
    const { done, executed, extracted, progress, listening, activities } = run((emit) => {
      emit({ type: "started", session_id: "s1" });
      emit({ type: "progress", session_id: "s1", event: { type: "progress", percentage: 0.4, partial_text: "ye" } });
      emit({ type: "completed", session_id: "other", response: response([[{ word: "no", start: 0 }]]), mode: "direct" });
      emit({ type: "completed", session_id: "s1", response: response([[{ word: "yes", start: 0 }]]), mode: "direct" });
    }, { ...document, general: { remember_speakers: true } });
    expect(await done).toBe(1);
    stop();
    expect(listening()).toBe(0);
    expect(progress).toEqual([{ percentage: 0.4, partialText: "ye" }]);
    expect(executed).toHaveLength(2);
    const [insert, attachment] = executed;
    expect(attachment!.sql).toMatch(/^INSERT INTO main.session_attachments .* 'session_audio'.* NOT EXISTS/);
    expect(attachment!.params!.slice(1)).toEqual(["audio.mp3", "audio.mp3", "audio/mpeg", "s1", "s1"]);
    expect(insert!.sql).toMatch(/^INSERT INTO main.transcripts .* SELECT \?, s.workspace_id, s.id, 'batch'.* FROM main.sessions s, .* WHERE s.id = \?$/);
    expect(insert!.params.slice(1, 6)).toEqual(["deepgram", "", "en", 300, expect.any(String)]);
    expect(insert!.params.slice(6)).toEqual(["s1", "s1", 5_000, "s1"]);
    expect(JSON.parse(String(insert!.params[5])).map((w: { text: string }) => w.text)).toEqual(["yes"]);
    expect(activities).toEqual(["begin transcription s1:id1", "end transcription s1:id1"]);
    const transcriptId = insert!.params[0];
    expect(completions).toEqual([{ sessionId: "s1", transcriptId, words: 1 }]);
    expect(extracted).toEqual([["s1", transcriptId, "/v/sessions/s1/audio.mp3"]]);
  });

  it("only logs a failed extraction, and extracts nothing when speakers are not remembered", async () => {
    const answer = (emit: (event: TranscriptionEvent) => void) =>
      emit({ type: "completed", session_id: "s1", response: response([[{ word: "yes", start: 0 }]]), mode: "direct" });
    const failing = run(answer, { ...document, general: { remember_speakers: true } }, async () => {
      throw new Error("no embedding model");
    });
    expect(await failing.done).toBe(1);
    expect(failing.logged).toEqual([expect.stringContaining("no embedding model")]);
    const off = run(answer, { ...document, general: { remember_speakers: false } });
    expect(await off.done).toBe(1);
    expect(off.extracted).toEqual([]);
  });

  it("gives the run's error, or its stop, and stores nothing", async () => {
    const failed = run((emit) => emit({ type: "failed", session_id: "s1", code: "unknown", error: "HTTP 401 Unauthorized" }));
    await expect(failed.done).rejects.toThrow("HTTP 401 Unauthorized");
    expect(failed.executed).toEqual([]);
    expect(failed.listening()).toBe(0);
    const stopped = run((emit) => emit({ type: "stopped", session_id: "s1" }));
    await expect(stopped.done).rejects.toBeInstanceOf(BatchRunStopped);
    expect(stopped.executed).toEqual([]);
  });
});
