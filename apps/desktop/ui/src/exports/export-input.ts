// What an export of a session holds, assembled here: the back end formats nothing. The generated notes
// and the user's own note come as Markdown from `get_meeting`, the transcript as the speaker turns the
// session page shows (`render_transcript_segments`), and the title page's date, duration, participants
// and event title as display text.

import type { ExportInput, Meeting, MeetingDocument, RenderedTranscriptSegment } from "../bindings";
import { formatDateTime, SYSTEM_DATES, type DatePrefs } from "../data/dates";

export const UNTITLED = "Untitled session";

/** "Less than a minute", "45 min", "2 h", "1 h 5 min"; null for no length. */
export function formatDuration(ms: number | null): string | null {
  if (ms === null || !Number.isFinite(ms) || ms <= 0) return null;
  const minutes = Math.floor(ms / 60_000);
  if (minutes === 0) return "Less than a minute";
  const hours = Math.floor(minutes / 60);
  const rest = minutes % 60;
  if (hours === 0) return `${rest} min`;
  return rest === 0 ? `${hours} h` : `${hours} h ${rest} min`;
}

/**
 * How long the session lasted, as every export's header gives it: the length of its recording, or,
 * without one (or when it cannot be read), the time from its start to its end. A live recording leaves
 * the session's times empty and an imported one sets them, so only the recording gives both the same.
 */
export function sessionLengthMs(startedAt: string, endedAt: string, recordingMs: number | null): number | null {
  if (recordingMs !== null) return recordingMs;
  const start = Date.parse(startedAt);
  const end = Date.parse(endedAt);
  return startedAt === "" || endedAt === "" || Number.isNaN(start) || Number.isNaN(end) ? null : end - start;
}

/** The heading text of Markdown's first line when it is one ("## Summary" gives "summary"), else null. */
function leadingHeading(markdown: string): string | null {
  const match = /^#{1,6}[ \t]+(.*?)(?:[ \t]+#+)?[ \t]*(?:\n|$)/.exec(markdown);
  return match ? match[1]!.trim().toLowerCase() : null;
}

/** `markdown` without a first heading that says again `heading`, the one printed right above it. */
function withoutRepeatedHeading(markdown: string, heading: string): string {
  if (leadingHeading(markdown) !== heading.trim().toLowerCase()) return markdown;
  const rest = markdown.indexOf("\n");
  return rest < 0 ? "" : markdown.slice(rest + 1).trim();
}

/** The heading both exports print above the generated notes. */
export const GENERATED_HEADING = "Summary";
/** The user's own note's heading in an export, and its tab on the session page. */
export const MEMO_HEADING = "Memo";

/**
 * The generated notes as one Markdown text, printed under GENERATED_HEADING: a single one as it is,
 * several each under its title (a session has one per template it was generated with). No heading is
 * said twice in a row: a first note titled "Summary" gets no title of its own under the section's, and
 * a note's own first heading that repeats the heading above it is left out.
 */
export function generatedMarkdown(summaries: readonly MeetingDocument[]): string {
  const written = summaries.filter((document) => document.markdown.trim() !== "");
  return written
    .map((document, index) => {
      const title = document.title.trim() || GENERATED_HEADING;
      const titled = written.length > 1 && !(index === 0 && title.toLowerCase() === GENERATED_HEADING.toLowerCase());
      const body = withoutRepeatedHeading(document.markdown.trim(), titled ? title : GENERATED_HEADING);
      return titled ? `## ${title}${body === "" ? "" : `\n\n${body}`}` : body;
    })
    .filter((part) => part !== "")
    .join("\n\n");
}

export interface ExportContext {
  segments: readonly RenderedTranscriptSegment[];
  /** The length of the session's recording; null without one, or when it cannot be read. */
  recordingMs?: number | null;
  /** The title of the calendar event the session belongs to; null without one. */
  eventTitle: string | null;
  dates?: DatePrefs;
  locale?: string;
}

export function exportInput(meeting: Meeting, { segments, recordingMs = null, eventTitle, dates = SYSTEM_DATES, locale }: ExportContext): ExportInput {
  const memo = meeting.note?.markdown.trim() ?? "";
  const items = segments.filter((segment) => segment.text.trim() !== "").map((segment) => ({ speaker: segment.speaker_label, text: segment.text.trim() }));
  const participants = meeting.participants.map((person) => person.display_name.trim() || person.email.trim()).filter((name) => name !== "");
  return {
    enhancedMd: generatedMarkdown(meeting.summaries),
    memoMd: memo === "" ? null : memo,
    transcript: items.length === 0 ? null : { items },
    metadata: {
      title: meeting.title.trim() || UNTITLED,
      createdAt: formatDateTime(meeting.started_at || meeting.created_at, dates, locale),
      participants,
      eventTitle: eventTitle?.trim() ? eventTitle.trim() : null,
      duration: formatDuration(sessionLengthMs(meeting.started_at, meeting.ended_at, recordingMs)),
    },
  };
}

/** One line of the title block: the date, the length and the event, those that are given. */
function titleLine(input: ExportInput): string {
  const metadata = input.metadata;
  if (!metadata) return "";
  return [metadata.createdAt, metadata.duration, metadata.eventTitle].filter((part): part is string => !!part).join(" · ");
}

/** A speaker's label as Markdown text: its emphasis signs taken literally. */
function literal(text: string): string {
  return text.replace(/([\\`*_[\]<>#])/g, "\\$1");
}

/** The same export as a Markdown document: title, details, generated notes, the user's note and the transcript. */
export function markdownDocument(input: ExportInput): string {
  const parts: string[] = [];
  const metadata = input.metadata;
  if (metadata) {
    parts.push(`# ${literal(metadata.title)}`);
    const line = titleLine(input);
    if (line) parts.push(literal(line));
    if (metadata.participants.length > 0) parts.push(`Participants: ${literal(metadata.participants.join(", "))}`);
  }
  if (input.memoMd?.trim()) parts.push(`## ${MEMO_HEADING}`, input.memoMd.trim());
  if (input.enhancedMd.trim()) parts.push(`## ${GENERATED_HEADING}`, input.enhancedMd.trim());
  if (input.transcript && input.transcript.items.length > 0) {
    parts.push("## Transcript", ...input.transcript.items.map((item) => `**${literal(item.speaker ?? "Unknown")}:** ${item.text}`));
  }
  return `${parts.join("\n\n")}\n`;
}
