// Filling in a live transcript from the capture's recovery chunks: each finished chunk the recorder left
// in `audio-recovery` is transcribed as a file, one at a time, under the batch id "<session id>:recovery";
// its words go into the transcript's live journal at the chunk's place in the capture, and the chunk is
// acknowledged (deleted) once they are stored.

import type { BatchProvider, FinalizedWord, RecoveryAudioChunk, TranscriptionParams } from "../bindings";
import { type DbBridge, execute } from "../data/db";
import type { SettingsDocument } from "../data/settings";
import { appendDelta, applyDeltas, readJournal } from "./journal";
import { batchTranscriptionParams, batchWords, runBatchTranscription, type BatchRunDeps } from "./later-transcription";

export const recoveryBatchId = (sessionId: string): string => `${sessionId}:recovery`;

/**
 * A chunk's words placed in the capture's time: each moved by the chunk's `audio_start_ms` (the chunk's
 * times count from its first sample). A word that overlaps one the transcript already holds is left
 * out: live transcription heard that stretch, and chunks repeat up to 2 s of the one before.
 */
export function placeChunkWords(chunk: Pick<RecoveryAudioChunk, "audio_start_ms">, words: FinalizedWord[], existing: readonly FinalizedWord[]): FinalizedWord[] {
  // A word without length still takes its first millisecond.
  const span = (start: number, end: number) => [start, Math.max(end, start + 1)] as const;
  const heard = existing.map((word) => span(word.start_ms, word.end_ms));
  const placed: FinalizedWord[] = [];
  for (const word of words) {
    const start = word.start_ms + chunk.audio_start_ms;
    const end = word.end_ms + chunk.audio_start_ms;
    const [from, to] = span(start, end);
    if (heard.some(([a, b]) => from < b && a < to)) continue;
    placed.push({ ...word, start_ms: start, end_ms: Math.max(end, start) });
    heard.push([from, to]);
  }
  return placed;
}

/** What tells whether a session's recovery audio can be recovered. */
export interface RecoverableAudioDeps {
  listChunks: (sessionId: string) => Promise<RecoveryAudioChunk[]>;
  /** Whether the session's transcript holds any word. */
  transcribed: (sessionId: string) => Promise<boolean>;
}

/**
 * The recovery chunks the session offers to recover: those left by its recordings, while its
 * transcript holds words. Without any word there is no missing part to fill in: "Transcribe" does
 * the whole recording. The start-up notice and the session's page both decide by this.
 */
export async function recoverableChunks(sessionId: string, deps: RecoverableAudioDeps): Promise<RecoveryAudioChunk[]> {
  const chunks = await deps.listChunks(sessionId);
  if (chunks.length === 0) return [];
  return (await deps.transcribed(sessionId)) ? chunks : [];
}

export interface RecoveryDeps extends BatchRunDeps {
  db: DbBridge;
  listChunks: (sessionId: string) => Promise<RecoveryAudioChunk[]>;
  acknowledgeChunk: (sessionId: string, chunkId: string) => Promise<null>;
  newId: () => string;
}

export interface RecoverySetup {
  document: SettingsDocument;
  provider: BatchProvider;
  apiKey: string;
}

/** The transcript's words so far: its stored words with its journal applied. */
async function wordsSoFar(transcriptId: string, db: DbBridge): Promise<FinalizedWord[]> {
  const [row] = await execute<{ words_json: string | null }>("SELECT words_json FROM transcripts WHERE id = ?", [transcriptId], db);
  const stored = row?.words_json ? (JSON.parse(row.words_json) as FinalizedWord[]) : [];
  const journal = await readJournal(transcriptId, db);
  return applyDeltas(Array.isArray(stored) ? stored : [], journal.map((entry) => entry.delta)).words;
}

/** One chunk: transcribed, its new words journalled, then acknowledged. Gives the number of words added. */
export async function recoverChunk(sessionId: string, transcriptId: string, chunk: RecoveryAudioChunk, setup: RecoverySetup, deps: RecoveryDeps): Promise<number> {
  const params: TranscriptionParams = batchTranscriptionParams(recoveryBatchId(sessionId), chunk.path, setup.document, setup.provider, setup.apiKey);
  const response = await runBatchTranscription(params, deps);
  const words = placeChunkWords(chunk, batchWords(response, deps.newId), await wordsSoFar(transcriptId, deps.db));
  if (words.length > 0) await appendDelta(transcriptId, { new_words: words, replaced_ids: [], partials: [] }, deps.db, deps.newId);
  await deps.acknowledgeChunk(sessionId, chunk.id);
  return words.length;
}

/** The transcript a chunk's words join; null leaves the chunk where it is. */
export type TranscriptOfChunk = (chunk: RecoveryAudioChunk) => Promise<string | null>;

/**
 * The live transcript each chunk belongs to: the one of its capture, which is the session's live
 * transcript started last before the capture began (the row is written just before the capture
 * starts). `isNew` is asked for a chunk before any live transcript of the session.
 */
export async function liveTranscriptOfChunk(sessionId: string, db: DbBridge, isNew: (chunk: RecoveryAudioChunk) => Promise<string | null>): Promise<TranscriptOfChunk> {
  const live = await execute<{ id: string; started_at_ms: number }>(
    "SELECT id, started_at_ms FROM transcripts WHERE session_id = ? AND source = 'live' AND deleted_at IS NULL ORDER BY started_at_ms DESC",
    [sessionId],
    db,
  );
  return async (chunk) => live.find((row) => row.started_at_ms <= chunk.capture_started_at)?.id ?? isNew(chunk);
}

/**
 * Recovers the session's finished chunks in order while `goOn()` holds, each into the transcript
 * `transcriptFor` names (none: the chunk is left); a chunk that fails ends the run with its error and
 * stays on disk. Gives the chunks recovered, the words added and the transcripts they went to.
 */
export async function recoverChunks(
  sessionId: string,
  transcriptFor: TranscriptOfChunk,
  setup: RecoverySetup,
  deps: RecoveryDeps,
  goOn: () => boolean = () => true,
): Promise<{ chunks: number; words: number; transcripts: string[] }> {
  let chunks = 0;
  let words = 0;
  const transcripts = new Set<string>();
  for (const chunk of await deps.listChunks(sessionId)) {
    if (!goOn()) break;
    const transcriptId = await transcriptFor(chunk);
    if (!transcriptId) continue;
    words += await recoverChunk(sessionId, transcriptId, chunk, setup, deps);
    chunks += 1;
    transcripts.add(transcriptId);
  }
  return { chunks, words, transcripts: [...transcripts] };
}
