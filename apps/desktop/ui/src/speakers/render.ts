// The session's transcripts rendered by speaker: the request for `render_transcript_segments` (words
// from `words_json` plus the pending journal, assignments from the speaker hints), and each rendered
// segment's speaker, for naming it and for the "matched by voice" mark.

import type { ChannelProfile, PartialWord, RenderTranscriptRequest, RenderedTranscriptSegment } from "../bindings";
import { transcriptWords } from "../capture/transcript";
import { sessionTranscriptSql } from "../data/transcript-runs";
import { hintAssignments, namingOf, parseHints, speakerNamings, speakerOfWord, type Speaker, type SpeakerNaming } from "./hints";

/** The transcripts that make up the session's transcript, in the order they are rendered. */
export const TRANSCRIPTS_SQL = sessionTranscriptSql("id, started_at_ms, words_json, speaker_hints_json");
/** The live journal of a session's transcripts (words not yet folded into `words_json`). */
export const JOURNAL_SQL =
  "SELECT d.transcript_id, d.delta_json FROM transcript_live_deltas d JOIN transcripts t ON t.id = d.transcript_id " +
  "WHERE t.session_id = ? ORDER BY d.transcript_id, d.sequence";

/** The live people among `count` ids given as parameters: `id`, `name` and `email`. */
export function humanNamesSql(count: number): string {
  return `SELECT id, name, email FROM humans WHERE deleted_at IS NULL AND id IN (${Array.from({ length: count }, () => "?").join(", ")})`;
}

export interface TranscriptTextRow extends Record<string, unknown> {
  id: string;
  started_at_ms: number;
  words_json: string;
  speaker_hints_json: string;
}

export interface JournalRow extends Record<string, unknown> {
  transcript_id: string;
  delta_json: string;
}

export interface HumanName {
  human_id: string;
  name: string;
}

/** Where a word of the request came from. */
interface WordOrigin {
  transcriptId: string;
  speaker: Speaker;
}

export interface SpeakerRenderInput {
  request: RenderTranscriptRequest;
  origins: Map<string, WordOrigin>;
  namings: Map<string, SpeakerNaming[]>;
  partials: PartialWord[];
}

/** The request without names (`humans` empty): `withHumans` adds them once read. */
export function renderInput(
  transcripts: readonly TranscriptTextRow[],
  journal: readonly JournalRow[],
  participantHumanIds: readonly string[],
): SpeakerRenderInput {
  const origins = new Map<string, WordOrigin>();
  const namings = new Map<string, SpeakerNaming[]>();
  const partials: PartialWord[] = [];
  const request: RenderTranscriptRequest = {
    transcripts: transcripts.map((row) => {
      const deltas = journal.filter((entry) => entry.transcript_id === row.id).map((entry) => entry.delta_json);
      const shown = transcriptWords(row.words_json, deltas);
      partials.push(...shown.partials);
      const transcriptNamings = speakerNamings(parseHints(row.speaker_hints_json), shown.words);
      namings.set(row.id, transcriptNamings);
      const words = shown.words.map((word) => {
        const speaker = speakerOfWord(word);
        const speakerIndex = speaker.speakerIndex;
        if (word.id) origins.set(word.id, { transcriptId: row.id, speaker });
        return speakerIndex === null
          ? { id: word.id, text: word.text, start_ms: word.start_ms, end_ms: word.end_ms, channel: word.channel }
          : { id: word.id, text: word.text, start_ms: word.start_ms, end_ms: word.end_ms, channel: word.channel, speaker_index: speakerIndex };
      });
      return { started_at: row.started_at_ms, words, assignments: hintAssignments(transcriptNamings) };
    }),
    participant_human_ids: [...participantHumanIds],
    self_human_id: null,
    humans: [],
  };
  return { request, origins, namings, partials };
}

export function withHumans(request: RenderTranscriptRequest, humans: readonly HumanName[]): RenderTranscriptRequest {
  return { ...request, humans: [...humans] };
}

/** Every person the hints name, for reading their names. */
export function namedHumanIds(input: SpeakerRenderInput): string[] {
  return [...new Set([...input.namings.values()].flat().map((naming) => naming.humanId))];
}

export interface SpeakerSegment {
  segment: RenderedTranscriptSegment;
  /** The transcript and speaker the segment's words belong to; null for a segment without stored words. */
  transcriptId: string | null;
  speaker: Speaker | null;
  profile: ChannelProfile;
  /** Named by an automatic hint (a voiceprint match) rather than by the user. */
  matchedByVoice: boolean;
}

export function speakerSegments(segments: readonly RenderedTranscriptSegment[], input: SpeakerRenderInput): SpeakerSegment[] {
  return segments.map((segment) => {
    const origin = segment.words.map((word) => (word.id ? input.origins.get(word.id) : undefined)).find((found) => found !== undefined);
    if (!origin) return { segment, transcriptId: null, speaker: null, profile: segment.key.channel, matchedByVoice: false };
    const naming = namingOf(input.namings.get(origin.transcriptId) ?? [], origin.speaker);
    const matchedByVoice = naming !== null && naming.automatic && naming.humanId === segment.key.speaker_human_id;
    return { segment, transcriptId: origin.transcriptId, speaker: origin.speaker, profile: segment.key.channel, matchedByVoice };
  });
}

/**
 * One render at a time: a request made while one is under way waits, and only the newest of those is
 * sent when it ends (a live recording changes the journal faster than a long transcript renders).
 * Answers arrive in the order sent, so each is newer than the one shown before it.
 */
export class LatestRenderer {
  private running = false;
  private waiting: { request: RenderTranscriptRequest; done: (segments: RenderedTranscriptSegment[]) => void; failed: (error: unknown) => void } | null = null;
  private disposed = false;

  constructor(private readonly renderSegments: (request: RenderTranscriptRequest) => Promise<RenderedTranscriptSegment[]>) {}

  render(request: RenderTranscriptRequest, done: (segments: RenderedTranscriptSegment[]) => void, failed: (error: unknown) => void): void {
    this.waiting = { request, done, failed };
    if (!this.running) this.next();
  }

  dispose(): void {
    this.disposed = true;
    this.waiting = null;
  }

  private next(): void {
    const turn = this.waiting;
    this.waiting = null;
    if (!turn || this.disposed) return;
    this.running = true;
    this.renderSegments(turn.request)
      .then(
        (segments) => {
          if (!this.disposed) turn.done(segments);
        },
        (error: unknown) => {
          if (!this.disposed) turn.failed(error);
        },
      )
      .finally(() => {
        this.running = false;
        this.next();
      });
  }
}
