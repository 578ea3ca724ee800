// A subtitle file as a transcript of the session: each cue (`parse_subtitle`'s tokens) is one final word
// of a new `transcripts` row, source "subtitles", at the cue's time from the session's start. Cue
// markup (<i>, <b>, <c.x>, timestamps) is taken out; a voice span (<v Ana>) or a cue identifier with a
// letter in it names the speaker, and each speaker gets its own speaker number in order of appearance
// (a numbered SubRip cue has no speaker). The import says how many subtitles it took and how many
// malformed blocks of the file the reader skipped.

import type { FinalizedWord, Token } from "../bindings";
import { bridgeDb, execute, type DbBridge } from "../data/db";
import { SESSION_WORKSPACE_SQL } from "../data/workspace";

/** The channel of a file's mixed audio (the renderer's MixedCapture). */
export const SUBTITLE_CHANNEL = 2;

export const SUBTITLE_EXTENSIONS = ["srt", "vtt", "ass", "ssa", "sub"];

const ENTITIES: Record<string, string> = { amp: "&", lt: "<", gt: ">", nbsp: " ", quot: '"', apos: "'", lrm: "", rlm: "" };

/** The text of a cue without its markup, lines joined by spaces; and the voice its first span names. */
export function cueText(raw: string): { text: string; voice: string | null } {
  const voice = /<v(?:\.[^\s>]*)?\s+([^>]+)>/.exec(raw)?.[1]?.trim() || null;
  const text = raw
    .replace(/<[^>]*>/g, "")
    .replace(/&(amp|lt|gt|nbsp|quot|apos|lrm|rlm);/g, (_, name: string) => ENTITIES[name]!)
    .replace(/\s+/g, " ")
    .trim();
  return { text, voice };
}

/** A cue identifier that names someone: one with a letter in it (SubRip numbers its cues). */
function speakerName(identifier: string | null): string | null {
  const name = identifier?.trim() ?? "";
  return /\p{L}/u.test(name) ? name : null;
}

export interface SubtitleTranscript {
  words: FinalizedWord[];
  /** The speakers in the order of their numbers. */
  speakers: string[];
}

export function subtitleTranscript(tokens: readonly Token[], newId: () => string): SubtitleTranscript {
  const speakers: string[] = [];
  const words: FinalizedWord[] = [];
  for (const token of tokens) {
    const { text, voice } = cueText(token.text);
    if (text === "") continue;
    const speaker = voice ?? speakerName(token.speaker);
    let index: number | null = null;
    if (speaker !== null) {
      index = speakers.indexOf(speaker);
      if (index < 0) index = speakers.push(speaker) - 1;
    }
    words.push({ id: newId(), text, start_ms: token.start_time, end_ms: token.end_time, channel: SUBTITLE_CHANNEL, state: "final", speaker_index: index });
  }
  return { words, speakers };
}

/** The sentence saying how many malformed blocks the reader skipped; empty when none were. */
function skippedSentence(skipped: number): string {
  if (skipped === 0) return "";
  return skipped === 1 ? " 1 malformed block was skipped." : ` ${skipped} malformed blocks were skipped.`;
}

/** What an import of `fileName` says: the subtitles it took, or that it found none, and what it skipped. */
export function subtitleImportText(fileName: string, imported: number, skipped: number): string {
  if (imported === 0) return `No subtitles were found in “${fileName}”.${skippedSentence(skipped)}`;
  const cues = imported === 1 ? "1 subtitle" : `${imported} subtitles`;
  return `Imported ${cues} from “${fileName}” into the transcript.${skippedSentence(skipped)}`;
}

/** The session's start in milliseconds (its start time, else its creation), where the cues' times count from. */
export function sessionStartMs(startedAt: string, createdAt: string, now: number): number {
  for (const time of [startedAt, createdAt]) {
    const ms = Date.parse(time);
    if (time !== "" && !Number.isNaN(ms)) return ms;
  }
  return now;
}

/** Writes the transcript row; gives its id. */
export async function insertSubtitleTranscript(
  sessionId: string,
  words: readonly FinalizedWord[],
  startedAtMs: number,
  newId: () => string,
  db: DbBridge = bridgeDb,
): Promise<string> {
  const id = newId();
  const end = words.reduce((latest, word) => Math.max(latest, word.end_ms), 0);
  await execute(
    `INSERT INTO main.transcripts (id, workspace_id, session_id, source, started_at_ms, ended_at_ms, words_json) VALUES (?, ${SESSION_WORKSPACE_SQL}, ?, 'subtitles', ?, ?, ?)`,
    [id, sessionId, sessionId, startedAtMs, startedAtMs + end, JSON.stringify(words)],
    db,
  );
  return id;
}
