// Naming a transcript's speaker: the hint written conditionally on the words and hints read (read again
// and applied once more when another writer came in between), and the speaker's voiceprint candidates
// promoted to the person named.

import { transcriptionCommands, type ChannelProfile } from "../bindings";
import { execute, executeTransaction, bridgeDb, type DbBridge, type Statement } from "../data/db";
import { NOW_SQL } from "../data/sessions";
import { HELD_ID_PREFIX, transcriptWords } from "../capture/transcript";
import { hintsNamingSpeaker, parseHints, promotionChannel, type Speaker } from "./hints";

export const NAMING_CONFLICT = "The transcript changed while you were naming this speaker. Try again.";
export const SPEAKER_GONE = "This speaker has no words left in the transcript.";

interface TranscriptTexts extends Record<string, unknown> {
  words_json: string;
  speaker_hints_json: string;
}

async function readTranscript(transcriptId: string, db: DbBridge): Promise<{ texts: TranscriptTexts; deltas: string[] }> {
  const [texts] = await execute<TranscriptTexts>(
    "SELECT words_json, speaker_hints_json FROM transcripts WHERE id = ? AND deleted_at IS NULL",
    [transcriptId],
    db,
  );
  if (!texts) throw new Error("This transcript was deleted.");
  const deltas = await execute<{ delta_json: string }>(
    "SELECT delta_json FROM transcript_live_deltas WHERE transcript_id = ? ORDER BY sequence",
    [transcriptId],
    db,
  );
  return { texts, deltas: deltas.map((row) => row.delta_json) };
}

/** The update of the hints; it changes the row only while both texts are still those read. */
export function hintUpdateStatement(transcriptId: string, read: TranscriptTexts, hintsJson: string): Statement {
  return {
    sql:
      `UPDATE main.transcripts SET speaker_hints_json = ?, updated_at = ${NOW_SQL} ` +
      "WHERE id = ? AND deleted_at IS NULL AND words_json = ? AND speaker_hints_json = ?",
    params: [hintsJson, transcriptId, read.words_json, read.speaker_hints_json],
  };
}

/**
 * Writes the speaker's one user hint (with `humanId` null, clears its naming). The words are the
 * stored ones with the live journal applied, as the transcript shows them. A write that finds either
 * text changed reads both again and is applied once more; a second conflict throws `NAMING_CONFLICT`.
 */
export async function writeSpeakerNaming(transcriptId: string, speaker: Speaker, humanId: string | null, db: DbBridge = bridgeDb): Promise<void> {
  for (let attempt = 1; ; attempt++) {
    const { texts, deltas } = await readTranscript(transcriptId, db);
    const words = transcriptWords(texts.words_json, deltas).words.filter((word) => !word.id.startsWith(HELD_ID_PREFIX));
    const hints = hintsNamingSpeaker(parseHints(texts.speaker_hints_json), words, speaker, humanId);
    if (hints === null) throw new Error(SPEAKER_GONE);
    const [changed] = await executeTransaction([hintUpdateStatement(transcriptId, texts, JSON.stringify(hints))], db);
    if (changed === 1) return;
    if (attempt >= 2) throw new Error(NAMING_CONFLICT);
  }
}

type Promote = (transcriptId: string, speakerChannel: number, speakerIndex: number | null, humanId: string) => Promise<number>;

/** Promotes the speaker's voiceprint candidates to the person; only speakers with an index have them. A failure is logged. */
export async function promoteSpeaker(
  transcriptId: string,
  profile: ChannelProfile,
  speakerIndex: number | null,
  humanId: string,
  promote: Promote = transcriptionCommands.promoteVoiceprintCandidates,
): Promise<void> {
  if (speakerIndex === null) return;
  try {
    await promote(transcriptId, promotionChannel(profile), speakerIndex, humanId);
  } catch (error) {
    console.warn("could not promote the speaker's voiceprint candidates", String(error));
  }
}
