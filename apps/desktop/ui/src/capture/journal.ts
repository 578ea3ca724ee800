// The live transcript journal: each delta of a running session is appended to
// `transcript_live_deltas` as it arrives, and folded into the transcript's `words_json` when the
// session stops. Each append and each fold is one write transaction.

import type { FinalizedWord, LiveTranscriptDelta, PartialWord } from "../bindings";
import { execute, executeTransaction, type DbBridge, type Statement, bridgeDb } from "../data/db";

const NOW = "strftime('%Y-%m-%dT%H:%M:%fZ', 'now')";

/** The statements that append one delta at the journal's next sequence number. */
export function appendDeltaStatements(transcriptId: string, delta: LiveTranscriptDelta, deltaId: string): Statement[] {
  return [
    {
      sql: `INSERT INTO transcript_live_state (transcript_id) VALUES (?) ON CONFLICT (transcript_id) DO NOTHING`,
      params: [transcriptId],
    },
    {
      sql:
        `INSERT INTO transcript_live_deltas (id, transcript_id, sequence, delta_json) ` +
        `SELECT ?, transcript_id, next_sequence, ? FROM transcript_live_state WHERE transcript_id = ?`,
      params: [`${transcriptId}:${deltaId}`, JSON.stringify(delta), transcriptId],
      expectedRowsAffected: 1,
    },
    {
      sql: `UPDATE transcript_live_state SET next_sequence = next_sequence + 1, updated_at = ${NOW} WHERE transcript_id = ?`,
      params: [transcriptId],
      expectedRowsAffected: 1,
    },
  ];
}

export function appendDelta(
  transcriptId: string,
  delta: LiveTranscriptDelta,
  db: DbBridge = bridgeDb,
  newId: () => string = () => crypto.randomUUID(),
): Promise<number[]> {
  return executeTransaction(appendDeltaStatements(transcriptId, delta, newId()), db);
}

/**
 * Applies deltas in order to stored words: a delta first drops the words whose ids it replaces, then
 * appends its new words (a replaced id may come back as a new word). The result is in time order.
 * Partials are the last delta's: each delta carries the complete list.
 */
export function applyDeltas(
  words: FinalizedWord[],
  deltas: LiveTranscriptDelta[],
): { words: FinalizedWord[]; partials: PartialWord[] } {
  let current = words;
  let partials: PartialWord[] = [];
  for (const delta of deltas) {
    const replaced = new Set(delta.replaced_ids);
    if (replaced.size > 0) current = current.filter((word) => !replaced.has(word.id));
    const added = new Set(delta.new_words.map((word) => word.id));
    current = [...current.filter((word) => !added.has(word.id)), ...delta.new_words];
    partials = delta.partials;
  }
  // In time order; words that start together keep the order they came in.
  return { words: [...current].sort((a, b) => a.start_ms - b.start_ms), partials };
}

function parseWords(json: unknown): FinalizedWord[] {
  if (typeof json !== "string" || json === "") return [];
  const parsed: unknown = JSON.parse(json);
  return Array.isArray(parsed) ? (parsed as FinalizedWord[]) : [];
}

interface JournalRow {
  sequence: number;
  delta_json: string;
}

export async function readJournal(transcriptId: string, db: DbBridge = bridgeDb): Promise<{ sequence: number; delta: LiveTranscriptDelta }[]> {
  const rows = await execute<JournalRow & Record<string, unknown>>(
    "SELECT sequence, delta_json FROM transcript_live_deltas WHERE transcript_id = ? ORDER BY sequence",
    [transcriptId],
    db,
  );
  return rows.map((row) => ({ sequence: row.sequence, delta: JSON.parse(row.delta_json) as LiveTranscriptDelta }));
}

export const FOLD_ATTEMPTS = 3;

/**
 * Folds the journal into `words_json` and empties it, in one transaction whose update holds only
 * if `content_revision` is still the value read; another writer in between makes it read and try
 * again. Partials left at the end are not final and are dropped. Gives the words written, or null
 * when there was no journal to fold.
 */
export async function foldJournal(transcriptId: string, db: DbBridge = bridgeDb): Promise<FinalizedWord[] | null> {
  for (let attempt = 1; ; attempt++) {
    const [transcript] = await execute<{ words_json: string; content_revision: number }>(
      "SELECT words_json, content_revision FROM transcripts WHERE id = ?",
      [transcriptId],
      db,
    );
    if (!transcript) throw new Error(`No transcript ${transcriptId} to fold the live journal into.`);
    const journal = await readJournal(transcriptId, db);
    if (journal.length === 0) return null;
    const { words } = applyDeltas(
      parseWords(transcript.words_json),
      journal.map((entry) => entry.delta),
    );
    const lastSequence = journal[journal.length - 1]!.sequence;
    try {
      await executeTransaction(
        [
          {
            sql:
              `UPDATE transcripts SET words_json = ?, content_revision = content_revision + 1, updated_at = ${NOW} ` +
              `WHERE id = ? AND content_revision = ?`,
            params: [JSON.stringify(words), transcriptId, transcript.content_revision],
            expectedRowsAffected: 1,
          },
          {
            sql: "DELETE FROM transcript_live_deltas WHERE transcript_id = ? AND sequence <= ?",
            params: [transcriptId, lastSequence],
          },
          {
            sql:
              "DELETE FROM transcript_live_state WHERE transcript_id = ? AND NOT EXISTS " +
              "(SELECT 1 FROM transcript_live_deltas WHERE transcript_id = ?)",
            params: [transcriptId, transcriptId],
          },
        ],
        db,
      );
      return words;
    } catch (error) {
      if (attempt >= FOLD_ATTEMPTS) throw error;
    }
  }
}

/**
 * Closes the live transcripts that a recording left open when the app ended without stopping it (killed,
 * or the machine went down): each journal is folded into `words_json` and the row gets its end, as a
 * stopped recording's does. The end is the journal's last write, or the start when nothing was written.
 * Rows of `activeSessionIds` (still recording or finishing) are left alone, and so are rows started at or
 * after `startedBefore`, which may belong to a recording another window is just starting.
 */
export async function closeInterruptedTranscripts(
  activeSessionIds: (string | null | undefined)[],
  startedBefore: number,
  db: DbBridge = bridgeDb,
): Promise<void> {
  const open = await execute<{ id: string; session_id: string; started_at_ms: number; journal_at: string | null }>(
    "SELECT t.id, t.session_id, t.started_at_ms, s.updated_at AS journal_at FROM transcripts t " +
      "LEFT JOIN transcript_live_state s ON s.transcript_id = t.id " +
      "WHERE t.source = 'live' AND t.ended_at_ms IS NULL AND t.deleted_at IS NULL AND t.started_at_ms < ?",
    [startedBefore],
    db,
  );
  for (const row of open) {
    if (activeSessionIds.includes(row.session_id)) continue;
    await foldJournal(row.id, db);
    const lastWrite = row.journal_at ? Date.parse(row.journal_at) : NaN;
    const end = Number.isFinite(lastWrite) ? Math.max(row.started_at_ms, lastWrite) : row.started_at_ms;
    await execute("UPDATE transcripts SET ended_at_ms = ? WHERE id = ? AND ended_at_ms IS NULL", [end, row.id], db);
  }
}
