// The transcript as shown: stored words plus the live journal's pending deltas, in blocks of
// consecutive words of one channel.

import type { FinalizedWord, LiveTranscriptDelta, PartialWord } from "../bindings";
import { applyDeltas } from "./journal";

export interface TranscriptBlock {
  channel: number;
  text: string;
  pending: string;
  startMs: number;
}

/** JSON text holding a list; anything else (no text, bad JSON, another value) reads as an empty list. */
export function parseArray<T>(json: unknown): T[] {
  if (typeof json !== "string" || json === "") return [];
  try {
    const parsed: unknown = JSON.parse(json);
    return Array.isArray(parsed) ? (parsed as T[]) : [];
  } catch {
    return [];
  }
}

const sameWord = (a: PartialWord, b: PartialWord) => a.text === b.text && a.start_ms === b.start_ms && a.end_ms === b.end_ms && a.channel === b.channel;

/**
 * The partials the provider has already marked final. The live tracker holds each channel's last
 * final word back (the next final result may continue it) and lists it after the channel's partials:
 * it is the last listed word of a channel when it starts before the partial listed before it, when it
 * is listed alone in a delta that finalized words of that channel, or when it was the held word of the
 * delta before.
 */
export function heldWords(deltas: LiveTranscriptDelta[]): PartialWord[] {
  let held = new Map<number, PartialWord>();
  for (const delta of deltas) {
    const listed = new Map<number, PartialWord[]>();
    for (const word of delta.partials) listed.set(word.channel, [...(listed.get(word.channel) ?? []), word]);
    const finalized = new Set(delta.new_words.map((word) => word.channel));
    const next = new Map<number, PartialWord>();
    for (const [channel, words] of listed) {
      const last = words[words.length - 1]!;
      const before = words[words.length - 2];
      const known = held.get(channel);
      const alone = words.length === 1 && finalized.has(channel);
      if (alone || (before && last.start_ms < before.start_ms) || (known && sameWord(known, last))) next.set(channel, last);
    }
    held = next;
  }
  return [...held.values()];
}

/** The id prefix of a held word shown among the words: it is not stored under that id yet. */
export const HELD_ID_PREFIX = "held-";

/** Stored words and the live journal as shown: held final words among the words, the rest pending. */
export function transcriptWords(wordsJson: unknown, deltaJsons: unknown[]): { words: FinalizedWord[]; partials: PartialWord[] } {
  const deltas: LiveTranscriptDelta[] = [];
  for (const json of deltaJsons) {
    try {
      const delta = JSON.parse(String(json)) as Partial<LiveTranscriptDelta>;
      deltas.push({ new_words: delta.new_words ?? [], replaced_ids: delta.replaced_ids ?? [], partials: delta.partials ?? [] });
    } catch {
      // A delta that does not parse adds nothing.
    }
  }
  const { words, partials } = applyDeltas(parseArray<FinalizedWord>(wordsJson), deltas);
  const held = heldWords(deltas);
  if (held.length === 0) return { words, partials };
  const shown: FinalizedWord[] = held.map((word) => ({ ...word, id: `${HELD_ID_PREFIX}${word.channel}`, state: "final" }));
  return {
    words: [...words, ...shown].sort((a, b) => a.start_ms - b.start_ms),
    partials: partials.filter((word) => !held.some((h) => sameWord(h, word))),
  };
}

// Words may carry their own leading space (as providers send them): one space between words, none
// before punctuation.
const join = (parts: string[]) =>
  parts
    .join(" ")
    .replace(/\s+/g, " ")
    .replace(/ ([,.!?;:])/g, "$1")
    .trim();

export function transcriptBlocks(words: FinalizedWord[], partials: PartialWord[]): TranscriptBlock[] {
  const sorted = [...words].sort((a, b) => a.start_ms - b.start_ms);
  const blocks: { channel: number; words: string[]; pending: string[]; startMs: number }[] = [];
  for (const word of sorted) {
    const last = blocks[blocks.length - 1];
    if (last && last.channel === word.channel) last.words.push(word.text);
    else blocks.push({ channel: word.channel, words: [word.text], pending: [], startMs: word.start_ms });
  }
  for (const word of partials) {
    const last = blocks[blocks.length - 1];
    if (last && last.channel === word.channel) last.pending.push(word.text);
    else blocks.push({ channel: word.channel, words: [], pending: [word.text], startMs: word.start_ms });
  }
  return blocks.map((b) => ({ channel: b.channel, text: join(b.words), pending: join(b.pending), startMs: b.startMs }));
}

export function channelName(channel: number): string {
  return channel === 0 ? "You" : "Others";
}

export function timestamp(ms: number): string {
  const seconds = Math.max(0, Math.floor(ms / 1000));
  const m = Math.floor(seconds / 60);
  const s = seconds % 60;
  return `${m}:${String(s).padStart(2, "0")}`;
}
