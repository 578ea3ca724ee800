// Corrections of a transcript's words by the language model. The model reads the words as
// {"words":[{"id","text"}]} and answers an RFC 6902 patch; only `replace` operations on the text of
// a word that exists are kept, every other operation is dropped and counted. The kept changes are
// written into `words_json` in one update that holds only while the words are still those read.

import type { Statement } from "../data/db";
import { NOW_SQL } from "../data/sessions";

/** One kept correction: the word at `index` of `words_json`, its text before and after. */
export interface WordChange {
  index: number;
  id: string;
  before: string;
  after: string;
}

export interface PatchReading {
  changes: WordChange[];
  /** Operations left out: other kinds, other paths, words that do not exist, values that are not text. */
  dropped: number;
}

export const NOT_A_PATCH = "The model's answer is not a JSON patch.";
export const TRANSCRIPT_CHANGED = "The transcript changed since the corrections were asked for. Ask for them again.";

/** The stored words as the model reads them, indexes as in `words_json`. */
export function patchDocument(wordsJson: string): string {
  return JSON.stringify({ words: storedWords(wordsJson).map((word) => ({ id: textOf(word, "id"), text: textOf(word, "text") })) });
}

function storedWords(wordsJson: string): unknown[] {
  try {
    const parsed: unknown = JSON.parse(wordsJson);
    return Array.isArray(parsed) ? parsed : [];
  } catch {
    return [];
  }
}

function textOf(word: unknown, key: string): string {
  const value = typeof word === "object" && word !== null ? (word as Record<string, unknown>)[key] : undefined;
  return typeof value === "string" ? value : "";
}

function hasText(word: unknown): boolean {
  return typeof word === "object" && word !== null && typeof (word as Record<string, unknown>).text === "string";
}

/** The answer's JSON: {"patch": [...]} as asked, a bare array, either inside a fenced block. */
function operations(answer: string): unknown[] {
  const fenced = /^\s*```[a-z]*\s*\n([\s\S]*?)\n?```\s*$/i.exec(answer);
  let parsed: unknown;
  try {
    parsed = JSON.parse(fenced ? fenced[1]! : answer);
  } catch {
    throw new Error(NOT_A_PATCH);
  }
  if (Array.isArray(parsed)) return parsed;
  const patch = typeof parsed === "object" && parsed !== null ? (parsed as { patch?: unknown }).patch : undefined;
  if (!Array.isArray(patch)) throw new Error(NOT_A_PATCH);
  return patch;
}

/** `/words/<index>/text` with an index as RFC 6901 writes it (no sign, no leading zero). */
const TEXT_PATH = /^\/words\/(0|[1-9][0-9]*)\/text$/;

/** The corrections an answer holds for these stored words. A later replace of a word wins, as the patch applies in order. */
export function readPatch(answer: string, wordsJson: string): PatchReading {
  const words = storedWords(wordsJson);
  const kept = new Map<number, string>();
  let dropped = 0;
  for (const operation of operations(answer)) {
    const op = typeof operation === "object" && operation !== null ? (operation as { op?: unknown; path?: unknown; value?: unknown }) : {};
    const match = op.op === "replace" && typeof op.path === "string" ? TEXT_PATH.exec(op.path) : null;
    const index = match ? Number(match[1]) : -1;
    if (!match || index >= words.length || !hasText(words[index]) || typeof op.value !== "string") {
      dropped++;
      continue;
    }
    kept.set(index, op.value);
  }
  const changes = [...kept.entries()]
    .sort(([a], [b]) => a - b)
    .map(([index, after]) => ({ index, id: textOf(words[index], "id"), before: textOf(words[index], "text"), after }))
    .filter((change) => change.after !== change.before);
  return { changes, dropped };
}

/** `words_json` with the chosen changes made; every other member of every word is kept. */
export function patchedWords(wordsJson: string, changes: readonly WordChange[]): string {
  const words = storedWords(wordsJson).map((word) => (typeof word === "object" && word !== null ? { ...(word as Record<string, unknown>) } : word));
  for (const change of changes) {
    const word = words[change.index] as Record<string, unknown> | undefined;
    if (word && word.text === change.before) word.text = change.after;
  }
  return JSON.stringify(words);
}

/** The one update, conditional on the words read: it changes no row when they changed since. */
export function applyStatement(transcriptId: string, wordsJson: string, changes: readonly WordChange[]): Statement {
  return {
    sql: `UPDATE main.transcripts SET words_json = ?, updated_at = ${NOW_SQL} WHERE id = ? AND deleted_at IS NULL AND words_json = ?`,
    params: [patchedWords(wordsJson, changes), transcriptId, wordsJson],
  };
}
