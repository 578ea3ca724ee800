import { describe, expect, it } from "vitest";
import type { Channel } from "../bridge";
import type { BatchResponse, FinalizedWord, RecoveryAudioChunk, TranscriptionEvent, TranscriptionParams } from "../bindings";
import type { DbBridge, Statement } from "../data/db";
import { liveTranscriptOfChunk, placeChunkWords, recoverChunks, type RecoveryDeps } from "./recovery";

const word = (text: string, start: number, end = start + 200): FinalizedWord => ({ id: text, text, start_ms: start, end_ms: end, channel: 0, state: "final" });
const chunk = (id: string, audioStart: number): RecoveryAudioChunk => ({
  id,
  path: `/v/sessions/s1/audio-recovery/${id}`,
  capture_started_at: 1_700_000_000_000,
  start_ms: audioStart,
  audio_start_ms: audioStart,
  end_ms: audioStart + 60_000,
});

describe("recovered words in the capture's time", () => {
  const cases: { name: string; audioStart: number; words: FinalizedWord[]; existing: FinalizedWord[]; placed: [string, number, number][] }[] = [
    { name: "moved by the chunk's first sample", audioStart: 60_000, words: [word("budget", 100), word("approved", 400)], existing: [], placed: [["budget", 60_100, 60_300], ["approved", 60_400, 60_600]] },
    // The chunk began 2 s before its own start: its audio repeats the end of the chunk before.
    { name: "at the audio start, not at the chunk's start", audioStart: 58_000, words: [word("again", 0)], existing: [], placed: [["again", 58_000, 58_200]] },
    { name: "a stretch live transcription heard is left out", audioStart: 0, words: [word("hello", 1_000), word("lost", 5_000)], existing: [word("Hello", 950, 1_250)], placed: [["lost", 5_000, 5_200]] },
    { name: "touching a heard word is not overlapping it", audioStart: 0, words: [word("next", 1_250)], existing: [word("Hello", 950, 1_250)], placed: [["next", 1_250, 1_450]] },
    { name: "a word without length inside a heard one is left out", audioStart: 0, words: [word("dup", 1_000, 1_000)], existing: [word("Hello", 950, 1_250)], placed: [] },
  ];
  it.each(cases)("$name", ({ audioStart, words, existing, placed }) => {
    expect(placeChunkWords({ audio_start_ms: audioStart }, words, existing).map((w) => [w.text, w.start_ms, w.end_ms])).toEqual(placed);
  });
});

describe("the transcript of a chunk", () => {
  it("is its capture's: the live transcript started last before the capture", async () => {
    const db = { execute: async () => [{ id: "second", started_at_ms: 2_000 }, { id: "first", started_at_ms: 1_000 }] } as unknown as DbBridge;
    const of = await liveTranscriptOfChunk("s1", db, async (c) => `new ${c.capture_started_at}`);
    const at = (captureStartedAt: number) => of({ ...chunk("x.mp3", 0), capture_started_at: captureStartedAt });
    expect(await Promise.all([at(1_500), at(2_000), at(9_000), at(500)])).toEqual(["first", "second", "second", "new 500"]);
  });
});

describe("recoverChunks", () => {
  const answer = (words: [string, number][]): BatchResponse => ({
    metadata: {},
    results: { channels: [{ alternatives: [{ transcript: "", confidence: 1, words: words.map(([w, start]) => ({ word: w, start, end: start + 0.2, confidence: 1, channel: 0, speaker: null, punctuated_word: null })) }] }] },
  });

  function setUp(answers: Record<string, BatchResponse | string>) {
    const log: string[] = [];
    const transactions: Statement[][] = [];
    let handler: (event: TranscriptionEvent) => void = () => {};
    const db = {
      channel: () => ({}) as Channel<unknown>,
      subscribe: async () => ({ id: "" }),
      unsubscribe: async () => null,
      execute: async (sql: string) => (sql.includes("FROM transcripts") ? [{ words_json: JSON.stringify([word("Hello", 100, 400)]) }] : []),
      executeTransaction: async (statements: Statement[]) => (transactions.push(statements), statements.map(() => 1)),
    } as unknown as DbBridge;
    let n = 0;
    const deps: RecoveryDeps = {
      db,
      listChunks: async () => [chunk("1-0-60000-0.mp3", 0), chunk("1-60000-120000-58000.mp3", 58_000)],
      acknowledgeChunk: async (_, id) => (log.push(`ack ${id}`), null),
      newId: () => `id${++n}`,
      listen: (h) => ((handler = h), () => (handler = () => {})),
      start: async (params: TranscriptionParams) => {
        log.push(`start ${params.session_id} ${params.file_path.split("/").pop()}`);
        const outcome = answers[params.file_path.split("/").pop()!]!;
        setTimeout(() =>
          handler(
            typeof outcome === "string"
              ? { type: "failed", session_id: params.session_id, code: "unknown", error: outcome }
              : { type: "completed", session_id: params.session_id, response: outcome, mode: "direct" },
          ),
        );
        return null;
      },
    };
    return { deps, log, transactions };
  }
  const setup = { document: {}, provider: "openai" as const, apiKey: "k" };
  const toT1 = async () => "t1";
  const journalled = (transactions: Statement[][]) =>
    transactions.map((statements) => (JSON.parse(String(statements[1]!.params![1])) as { new_words: FinalizedWord[] }).new_words.map((w) => [w.text, w.start_ms]));

  it("transcribes one chunk after the other under the recovery id, journals the new words at their place, then acknowledges", async () => {
    const { deps, log, transactions } = setUp({
      "1-0-60000-0.mp3": answer([["hello", 0.1], ["lost", 30]]),
      "1-60000-120000-58000.mp3": answer([["words", 3]]),
    });
    expect(await recoverChunks("s1", toT1, setup, deps)).toEqual({ chunks: 2, words: 2, transcripts: ["t1"] });
    expect(log).toEqual([
      "start s1:recovery 1-0-60000-0.mp3",
      "ack 1-0-60000-0.mp3",
      "start s1:recovery 1-60000-120000-58000.mp3",
      "ack 1-60000-120000-58000.mp3",
    ]);
    // "hello" was heard live; the rest goes into the journal at the capture's time.
    expect(journalled(transactions)).toEqual([[["lost", 30_000]], [["words", 61_000]]]);
  });

  it("stops at a chunk that fails, which stays on disk", async () => {
    const { deps, log, transactions } = setUp({ "1-0-60000-0.mp3": "HTTP 500" });
    await expect(recoverChunks("s1", toT1, setup, deps)).rejects.toThrow("HTTP 500");
    expect(log).toEqual(["start s1:recovery 1-0-60000-0.mp3"]);
    expect(transactions).toEqual([]);
  });

  it("leaves a chunk that belongs to no transcript asked for", async () => {
    const { deps, log } = setUp({ "1-60000-120000-58000.mp3": answer([["words", 3]]) });
    const onlyTheSecond = async (c: RecoveryAudioChunk) => (c.start_ms > 0 ? "t1" : null);
    expect(await recoverChunks("s1", onlyTheSecond, setup, deps)).toEqual({ chunks: 1, words: 1, transcripts: ["t1"] });
    expect(log).toEqual(["start s1:recovery 1-60000-120000-58000.mp3", "ack 1-60000-120000-58000.mp3"]);
  });

  it("ends when told to before the next chunk", async () => {
    const { deps, log } = setUp({ "1-0-60000-0.mp3": answer([["lost", 30]]) });
    let left = 1;
    expect(await recoverChunks("s1", toT1, setup, deps, () => left-- > 0)).toEqual({ chunks: 1, words: 1, transcripts: ["t1"] });
    expect(log).toHaveLength(2);
  });
});
