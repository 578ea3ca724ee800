// A transcript's speaker hints (`speaker_hints_json`) as the renderer's identity assignments, and the
// hint the user writes when naming a speaker. Pure: no database here.

import type { ChannelProfile, IdentityAssignment } from "../bindings";
import { parseArray } from "../capture/transcript";

export const USER_HINT = "user_speaker_assignment";
export const AUTOMATIC_HINT = "automatic_speaker_assignment";

/** One speaker of one transcript: a channel number and, when the provider gave one, a speaker index. */
export interface Speaker {
  channel: number;
  speakerIndex: number | null;
}

/** What the hints need of a word: its id, channel and speaker index. */
export interface HintWord {
  id: string;
  channel: number;
  speaker_index?: number | null;
  start_ms: number;
}

export interface SpeakerHint {
  id?: unknown;
  type?: unknown;
  value?: unknown;
  word_id?: unknown;
}

/** A hint that names a person for a speaker, read. */
export interface SpeakerNaming {
  speaker: Speaker;
  humanId: string;
  automatic: boolean;
}

/** The hints text as a list; anything that is not a JSON list reads as none. */
export function parseHints(json: unknown): SpeakerHint[] {
  return parseArray<SpeakerHint>(json);
}

export function channelProfile(channel: number): ChannelProfile {
  return channel === 0 ? "DirectMic" : channel === 1 ? "RemoteParty" : "MixedCapture";
}

/** The channel number `promote_voiceprint_candidates` takes for a speaker of this profile. */
export function promotionChannel(profile: ChannelProfile): number {
  return profile === "DirectMic" ? 0 : profile === "RemoteParty" ? 1 : 2;
}

const isIndex = (value: unknown): value is number => typeof value === "number" && Number.isSafeInteger(value) && value >= 0;

/** A hint's value as an object: given as one, or as JSON text holding one. */
function valueObject(value: unknown): Record<string, unknown> | null {
  let read = value;
  if (typeof value === "string") {
    try {
      read = JSON.parse(value);
    } catch {
      return null;
    }
  }
  return typeof read === "object" && read !== null && !Array.isArray(read) ? (read as Record<string, unknown>) : null;
}

export function sameSpeaker(a: Speaker, b: Speaker): boolean {
  return a.channel === b.channel && a.speakerIndex === b.speakerIndex;
}

export function speakerOfWord(word: HintWord): Speaker {
  return { channel: word.channel, speakerIndex: isIndex(word.speaker_index) ? word.speaker_index : null };
}

/**
 * The person and speaker a user or automatic hint names, or null for any other hint and for one that
 * does not read: the value's `channel` (and `speaker_index`) give the speaker, else the speaker of the
 * word the hint is anchored at.
 */
export function readNaming(hint: SpeakerHint, wordSpeakers: ReadonlyMap<string, Speaker>): SpeakerNaming | null {
  if (typeof hint !== "object" || hint === null) return null;
  if (hint.type !== USER_HINT && hint.type !== AUTOMATIC_HINT) return null;
  const value = valueObject(hint.value);
  if (!value) return null;
  const humanId = value.human_id;
  if (typeof humanId !== "string" || humanId === "") return null;
  let speaker: Speaker | undefined;
  if ("channel" in value) {
    if (!isIndex(value.channel)) return null;
    const index = value.speaker_index;
    if (index !== undefined && index !== null && !isIndex(index)) return null;
    speaker = { channel: value.channel, speakerIndex: isIndex(index) ? index : null };
  } else if (typeof hint.word_id === "string") {
    speaker = wordSpeakers.get(hint.word_id);
  }
  if (!speaker) return null;
  return { speaker, humanId, automatic: hint.type === AUTOMATIC_HINT };
}

/** Each word id's speaker. */
export function wordSpeakerMap(words: readonly HintWord[]): Map<string, Speaker> {
  const map = new Map<string, Speaker>();
  for (const word of words) if (typeof word.id === "string" && word.id !== "") map.set(word.id, speakerOfWord(word));
  return map;
}

/**
 * Who each speaker is by the hints: automatic hints first, then the user's, the later of several for
 * one speaker winning (the renderer takes the last assignment of a speaker).
 */
export function speakerNamings(hints: readonly SpeakerHint[], words: readonly HintWord[]): SpeakerNaming[] {
  const speakers = wordSpeakerMap(words);
  const read = hints.map((hint) => readNaming(hint, speakers)).filter((naming): naming is SpeakerNaming => naming !== null);
  return [...read.filter((naming) => naming.automatic), ...read.filter((naming) => !naming.automatic)];
}

/** The hints as the renderer's assignments: one per naming, by speaker and channel. */
export function hintAssignments(namings: readonly SpeakerNaming[]): IdentityAssignment[] {
  return namings.map(({ speaker, humanId }) => ({
    human_id: humanId,
    scope:
      speaker.speakerIndex === null
        ? { kind: "channel", channel: channelProfile(speaker.channel) }
        : { kind: "channel_speaker", channel: channelProfile(speaker.channel), speaker_index: speaker.speakerIndex },
  }));
}

/** The naming in effect for a speaker (the last one), or null. */
export function namingOf(namings: readonly SpeakerNaming[], speaker: Speaker): SpeakerNaming | null {
  for (let i = namings.length - 1; i >= 0; i--) if (sameSpeaker(namings[i]!.speaker, speaker)) return namings[i]!;
  return null;
}

/** The speaker's earliest word with an id (words starting together: the first listed). */
export function firstWordOf(words: readonly HintWord[], speaker: Speaker): string | null {
  let first: HintWord | null = null;
  for (const word of words) {
    if (typeof word.id !== "string" || word.id === "") continue;
    if (!sameSpeaker(speakerOfWord(word), speaker)) continue;
    if (first === null || word.start_ms < first.start_ms) first = word;
  }
  return first?.id ?? null;
}

/**
 * The hints with the speaker named `humanId` (null: the speaker's naming cleared): the user and
 * automatic hints of that speaker are dropped, every other hint is kept as it was, and one user hint
 * anchored at the speaker's first word is appended. Null when the speaker has no word to anchor at.
 */
export function hintsNamingSpeaker(
  hints: readonly SpeakerHint[],
  words: readonly HintWord[],
  speaker: Speaker,
  humanId: string | null,
): SpeakerHint[] | null {
  const speakers = wordSpeakerMap(words);
  const kept = hints.filter((hint) => {
    const naming = readNaming(hint, speakers);
    return naming === null || !sameSpeaker(naming.speaker, speaker);
  });
  if (humanId === null) return kept;
  const wordId = firstWordOf(words, speaker);
  if (wordId === null) return null;
  const value: Record<string, unknown> = { channel: speaker.channel };
  if (speaker.speakerIndex !== null) value.speaker_index = speaker.speakerIndex;
  value.human_id = humanId;
  return [...kept, { id: `${wordId}:${USER_HINT}`, type: USER_HINT, value, word_id: wordId }];
}
