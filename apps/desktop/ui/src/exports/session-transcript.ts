// A session's transcript by speaker, read once for an export: the same request the session page renders
// (stored words, the live journal, speaker hints, participants and their names).

import type { RenderedTranscriptSegment, RenderTranscriptRequest, VttWord } from "../bindings";
import { bridgeDb, execute, type DbBridge } from "../data/db";
import { participantHumanIds, SESSION_PARTICIPANTS_SQL, type ParticipantRow } from "../data/participants";
import { personLabel } from "../data/people";
import { humanNamesSql, JOURNAL_SQL, namedHumanIds, renderInput, TRANSCRIPTS_SQL, withHumans, type JournalRow, type TranscriptTextRow } from "../speakers/render";

interface HumanRow extends Record<string, unknown> {
  id: string;
  name: string;
  email: string;
}

export type RenderSegments = (request: RenderTranscriptRequest) => Promise<RenderedTranscriptSegment[]>;

/** The session's speaker turns, in display order; none for a session without transcripts. */
export async function sessionSegments(sessionId: string, render: RenderSegments, db: DbBridge = bridgeDb): Promise<RenderedTranscriptSegment[]> {
  const [transcripts, journal, participants] = await Promise.all([
    execute<TranscriptTextRow>(TRANSCRIPTS_SQL, [sessionId], db),
    execute<JournalRow>(JOURNAL_SQL, [sessionId], db),
    execute<ParticipantRow>(SESSION_PARTICIPANTS_SQL, [sessionId], db),
  ]);
  if (transcripts.length === 0) return [];
  const input = renderInput(transcripts, journal, participantHumanIds(participants));
  const ids = [...new Set([...namedHumanIds(input), ...input.request.participant_human_ids])];
  const humans = ids.length === 0 ? [] : await execute<HumanRow>(humanNamesSql(ids.length), ids, db);
  return render(withHumans(input.request, humans.map((row) => ({ human_id: row.id, name: personLabel(row) }))));
}

/**
 * The words of the turns for a WebVTT file, each a cue labelled with its turn's speaker. Times before
 * the transcript's start (a word of a later transcript placed before the first) are taken as its start.
 */
export function vttWords(segments: readonly RenderedTranscriptSegment[]): VttWord[] {
  return segments.flatMap((segment) =>
    segment.words
      .filter((word) => word.text.trim() !== "")
      .map((word) => ({ text: word.text.trim(), start_ms: Math.max(0, word.start_ms), end_ms: Math.max(0, word.end_ms), speaker: segment.speaker_label })),
  );
}
