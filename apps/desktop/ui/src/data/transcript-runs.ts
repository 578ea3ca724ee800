// Which of a session's stored transcripts make up the session's transcript: the one its page shows,
// its exports and its chat context hold, its notes are written from and "Fix transcript…" corrects. A
// file run ("Transcribe", "Transcribe again": source "batch") transcribes the session's whole
// recording, so the newest run takes the place of everything the session had before it (live
// captures, earlier runs, imported subtitles); what was added after it (a later capture, subtitles
// imported since) joins it. The rows replaced stay stored as they are. The search feeding picks its
// rows by the same rule (apps/desktop/src/search/search_documents.cpp).

import { bridgeDb, execute, type DbBridge } from "./db";

/** True for the outer query's transcript `t` when a file run of its session was made after it. */
const REPLACED_BY_A_LATER_RUN =
  "EXISTS (SELECT 1 FROM transcripts later WHERE later.session_id = t.session_id AND later.source = 'batch' AND later.deleted_at IS NULL " +
  "AND (later.created_at > t.created_at OR (later.created_at = t.created_at AND later.id > t.id)))";

/** The rows of the session's transcript (parameter: the session id) with `columns`, in the order they are rendered. */
export function sessionTranscriptSql(columns: string): string {
  return (
    `SELECT ${columns} FROM transcripts t WHERE t.session_id = ? AND t.deleted_at IS NULL AND NOT ${REPLACED_BY_A_LATER_RUN} ` +
    "ORDER BY t.started_at_ms, t.created_at"
  );
}

/** Whether the session's transcript holds any word, stored or still in the live journal (parameter: the
 * session id; column `transcribed`, 0 or 1). A capture whose live transcription never worked leaves a
 * transcript without words: the session has no transcript yet. */
export const SESSION_TRANSCRIBED_SQL =
  "SELECT EXISTS (SELECT 1 FROM transcripts t WHERE t.session_id = ? AND t.deleted_at IS NULL AND NOT " +
  REPLACED_BY_A_LATER_RUN +
  " AND (t.words_json NOT IN ('', '[]') OR EXISTS (SELECT 1 FROM transcript_live_deltas d WHERE d.transcript_id = t.id))) AS transcribed";

/** Whether the session's transcript holds any word (SESSION_TRANSCRIBED_SQL, asked once). */
export async function sessionTranscribed(sessionId: string, db: DbBridge = bridgeDb): Promise<boolean> {
  const [row] = await execute<{ transcribed: number }>(SESSION_TRANSCRIBED_SQL, [sessionId], db);
  return row?.transcribed === 1;
}
