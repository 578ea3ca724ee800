// "Fix transcript…": each transcript of the session's transcript with words is sent to the language model
// with the correction prompts, and its answer read as corrections to review. Applying writes one
// transcript's chosen changes, conditional on the words read.

import type { Template } from "../bindings";
import { execute, executeTransaction, type DbBridge } from "../data/db";
import { member, type SettingsDocument } from "../data/settings";
import { sessionTranscriptSql } from "../data/transcript-runs";
import { complete, llmChoice, type CompletionDeps } from "../llm/complete";
import { failureSentence } from "../llm/errors";
import { applyStatement, patchDocument, readPatch, TRANSCRIPT_CHANGED, type WordChange } from "./patch";

export interface TranscriptCorrections {
  transcriptId: string;
  /** The words as read, which the update is conditional on. */
  wordsJson: string;
  changes: WordChange[];
  dropped: number;
}

export interface FixDeps {
  db: DbBridge;
  render: (tpl: Template) => Promise<string>;
  llm: CompletionDeps;
}

const TRANSCRIPTS_SQL = sessionTranscriptSql("id, words_json");

function aiLanguage(document: SettingsDocument): string | null {
  const code = (member<string | null>(document, "language", "ai_language") ?? "").trim();
  return code === "" ? null : code;
}

/** Asks for the corrections of every transcript of the session's transcript that has words; a failure throws its sentence. */
export async function askCorrections(sessionId: string, document: SettingsDocument, deps: FixDeps, signal?: AbortSignal): Promise<TranscriptCorrections[]> {
  const choice = llmChoice(document);
  if ("missing" in choice) throw new Error(choice.missing);
  const transcripts = (await execute<{ id: string; words_json: string }>(TRANSCRIPTS_SQL, [sessionId], deps.db)).filter(
    (row) => row.words_json !== "" && row.words_json !== "[]",
  );
  if (transcripts.length === 0) throw new Error("This session has no transcript words to correct.");
  const system = await deps.render({ transcriptPatchSystem: { language: aiLanguage(document) } });
  const found: TranscriptCorrections[] = [];
  for (const transcript of transcripts) {
    const user = await deps.render({ transcriptPatchUser: { transcriptJson: patchDocument(transcript.words_json) } });
    let key = "";
    let answer: string;
    try {
      answer = await complete({ choice, system, user, signal }, deps.llm, (read) => (key = read));
    } catch (error) {
      throw new Error(failureSentence(error, choice.model, key));
    }
    found.push({ transcriptId: transcript.id, wordsJson: transcript.words_json, ...readPatch(answer, transcript.words_json) });
  }
  return found;
}

/** Writes the chosen changes of one transcript; throws `TRANSCRIPT_CHANGED` when its words changed since. */
export async function applyCorrections(corrections: TranscriptCorrections, chosen: readonly WordChange[], db: DbBridge): Promise<void> {
  if (chosen.length === 0) return;
  const [changed] = await executeTransaction([applyStatement(corrections.transcriptId, corrections.wordsJson, chosen)], db);
  if (changed !== 1) throw new Error(TRANSCRIPT_CHANGED);
}
