// What was typed into a session's note and not acknowledged by the back end, kept in the tab's session
// storage until it is: a page that loses the back end (the app quit or was killed) or goes away (a
// reload) leaves it there, and the tab's next page, or this one when the back end answers again,
// saves it.
//
// A kept edit is saved only over the note it was typed on: the stored note's `updated_at` is still
// the one the edit started from, or its body is one this tab sent and never heard back about. A note
// changed elsewhere in between is left as it is and the edit stays kept, for the user to choose (the
// session page offers to save it over the other version, which the note's history keeps, or to drop it).

import { execute } from "../data/db";
import { NOW_SQL } from "../data/sessions";
import { uuidV4 } from "../ids";
import { SESSION_WORKSPACE_SQL } from "../data/workspace";

export interface KeptNote {
  /** The note row the edit is for (the id it is made with, when the session had none). */
  noteId: string;
  /** The latest body typed: the document's JSON text. */
  body: string;
  /** The stored note's `updated_at` when the edit started from it; null when there was no row. */
  base: string | null;
  /** Digests of the bodies sent and not acknowledged: the stored note may hold any of them. */
  sent: string[];
}

export type NoteStore = Pick<Storage, "getItem" | "setItem" | "removeItem" | "key" | "length">;

const KEPT_KEY = "brevanto.note.kept.";

export function tabStorage(): NoteStore | null {
  try {
    return globalThis.sessionStorage ?? null;
  } catch {
    return null; // reading sessionStorage throws where the page may not use it
  }
}

/** A short digest of a body (two 32-bit multiply-xor hashes): tells this tab's own bodies from
 * others, not a secret. */
export function bodyDigest(body: string): string {
  let h1 = 0xdeadbeef;
  let h2 = 0x41c6ce57;
  for (let i = 0; i < body.length; i++) {
    const code = body.charCodeAt(i);
    h1 = Math.imul(h1 ^ code, 2654435761);
    h2 = Math.imul(h2 ^ code, 1597334677);
  }
  h1 = Math.imul(h1 ^ (h1 >>> 16), 2246822507) ^ Math.imul(h2 ^ (h2 >>> 13), 3266489909);
  h2 = Math.imul(h2 ^ (h2 >>> 16), 2246822507) ^ Math.imul(h1 ^ (h1 >>> 13), 3266489909);
  return (h2 >>> 0).toString(16).padStart(8, "0") + (h1 >>> 0).toString(16).padStart(8, "0");
}

function isKeptNote(value: unknown): value is KeptNote {
  if (typeof value !== "object" || value === null) return false;
  const note = value as Record<string, unknown>;
  return (
    typeof note.noteId === "string" &&
    typeof note.body === "string" &&
    (note.base === null || typeof note.base === "string") &&
    Array.isArray(note.sent) &&
    note.sent.every((digest) => typeof digest === "string")
  );
}

export function readKept(sessionId: string, storage: NoteStore | null = tabStorage()): KeptNote | null {
  try {
    const text = storage?.getItem(KEPT_KEY + sessionId);
    if (!text) return null;
    const parsed: unknown = JSON.parse(text);
    return isKeptNote(parsed) ? parsed : null;
  } catch {
    return null;
  }
}

/** Keeps `note` for the session; false when the storage refused it (full, or not available). */
export function writeKept(sessionId: string, note: KeptNote, storage: NoteStore | null = tabStorage()): boolean {
  try {
    if (!storage) return false;
    storage.setItem(KEPT_KEY + sessionId, JSON.stringify(note));
    return true;
  } catch {
    return false;
  }
}

/** Forgets the session's kept edit; with `body`, only while that is still the one kept. */
export function dropKept(sessionId: string, body?: string, storage: NoteStore | null = tabStorage()): void {
  try {
    if (body !== undefined && readKept(sessionId, storage)?.body !== body) return;
    storage?.removeItem(KEPT_KEY + sessionId);
  } catch {
    // storage refused: nothing to forget
  }
}

/** The sessions with a kept edit in this tab. */
export function keptSessionIds(storage: NoteStore | null = tabStorage()): string[] {
  const ids: string[] = [];
  try {
    if (!storage) return ids;
    for (let i = 0; i < storage.length; i++) {
      const key = storage.key(i);
      if (key?.startsWith(KEPT_KEY)) ids.push(key.slice(KEPT_KEY.length));
    }
  } catch {
    // as above
  }
  return ids;
}

export type KeptOutcome =
  | { status: "none" }
  | { status: "saved"; noteId: string; updatedAt: string | null }
  /** The note was changed elsewhere ("changed") or removed ("deleted") since the edit started. */
  | { status: "conflict"; reason: "changed" | "deleted" };

interface StoredRow extends Record<string, unknown> {
  id: string;
  body: string;
  updated_at: string;
  deleted_at: string | null;
}

const UPDATED_SQL = `UPDATE main.session_documents SET body = ?, body_format = 'prosemirror_json', updated_at = ${NOW_SQL} WHERE id = ?`;

async function insertNote(sessionId: string, noteId: string, body: string): Promise<string | null> {
  const rows = await execute<{ updated_at: string }>(
    `INSERT INTO main.session_documents (id, workspace_id, session_id, kind, body_format, body) VALUES (?, ${SESSION_WORKSPACE_SQL}, ?, 'note', 'prosemirror_json', ?) RETURNING updated_at`,
    [noteId, sessionId, sessionId, body],
  );
  return rows[0]?.updated_at ?? null;
}

/** Writes `body` as the note `noteId` of the session; the row is made when there is none. */
export async function writeNoteBody(sessionId: string, noteId: string, body: string, exists: boolean): Promise<string | null> {
  if (!exists) return insertNote(sessionId, noteId, body);
  const rows = await execute<{ updated_at: string }>(`${UPDATED_SQL} RETURNING updated_at`, [body, noteId]);
  return rows[0]?.updated_at ?? null;
}

async function saveOnce(sessionId: string, kept: KeptNote): Promise<KeptOutcome | "retry"> {
  const rows = await execute<StoredRow>("SELECT id, body, updated_at, deleted_at FROM session_documents WHERE id = ?", [kept.noteId]);
  const row = rows[0];
  if (!row) {
    if (kept.base !== null) return { status: "conflict", reason: "deleted" };
    // The session had no note when the edit started: one made elsewhere since is not overwritten.
    const others = await execute("SELECT id FROM session_documents WHERE session_id = ? AND kind = 'note' AND deleted_at IS NULL LIMIT 1", [
      sessionId,
    ]);
    if (others.length > 0) return { status: "conflict", reason: "changed" };
    return { status: "saved", noteId: kept.noteId, updatedAt: await insertNote(sessionId, kept.noteId, kept.body) };
  }
  if (row.deleted_at !== null) return { status: "conflict", reason: "deleted" };
  if (row.body === kept.body) return { status: "saved", noteId: row.id, updatedAt: row.updated_at };
  const ours = row.updated_at === kept.base || kept.sent.includes(bodyDigest(row.body));
  if (!ours) return { status: "conflict", reason: "changed" };
  // Conditional on what was just read: a save elsewhere in between is read again.
  const written = await execute<{ updated_at: string }>(`${UPDATED_SQL} AND updated_at = ? RETURNING updated_at`, [
    kept.body,
    kept.noteId,
    row.updated_at,
  ]);
  return written[0] ? { status: "saved", noteId: row.id, updatedAt: written[0].updated_at } : "retry";
}

const saving = new Map<string, Promise<KeptOutcome>>();

/**
 * Saves the session's kept edit over the note it was typed on, and forgets it once saved; leaves it
 * kept when the note was changed elsewhere since. One save per session at a time: a second call while
 * one runs gets its outcome. Rejects when the back end cannot be reached (the edit stays kept).
 */
export function saveKeptNote(sessionId: string, storage: NoteStore | null = tabStorage()): Promise<KeptOutcome> {
  const running = saving.get(sessionId);
  if (running) return running;
  const run = (async (): Promise<KeptOutcome> => {
    const kept = readKept(sessionId, storage);
    if (!kept) return { status: "none" };
    let outcome = await saveOnce(sessionId, kept);
    if (outcome === "retry") outcome = await saveOnce(sessionId, kept);
    if (outcome === "retry") outcome = { status: "conflict", reason: "changed" };
    if (outcome.status === "saved") dropKept(sessionId, kept.body, storage);
    return outcome;
  })().finally(() => saving.delete(sessionId));
  saving.set(sessionId, run);
  return run;
}

/** Puts the note's body as it is now among its versions: the schema's triggers keep one only every
 * ten minutes, and the version about to be replaced may be the only copy of someone else's work. A
 * window whose versions are read-only (a note window) leaves it to the triggers. */
async function keepAsVersion(noteId: string): Promise<void> {
  await execute(
    "INSERT INTO main.session_document_versions (id, workspace_id, document_id, session_id, body_format, body, source, created_at) " +
      `SELECT lower(hex(randomblob(16))), workspace_id, id, session_id, body_format, body, 'local', ${NOW_SQL} FROM session_documents ` +
      "WHERE id = ? AND body <> ''",
    [noteId],
  ).catch((error: unknown) => console.warn("the replaced note is left to the history's own versions", String(error)));
}

/** Saves the session's kept edit whatever the note holds now (the user chose it over the other
 * version, which goes to the note's history), then forgets it. */
export async function saveKeptNoteAnyway(sessionId: string, storage: NoteStore | null = tabStorage()): Promise<void> {
  const kept = readKept(sessionId, storage);
  if (!kept) return;
  const rows = await execute<StoredRow>("SELECT id, body, updated_at, deleted_at FROM session_documents WHERE id = ?", [kept.noteId]);
  const row = rows[0];
  if (row && row.deleted_at === null) {
    await keepAsVersion(row.id);
    await writeNoteBody(sessionId, kept.noteId, kept.body, true);
  } else {
    // The note it was typed on is gone: the session's note now, or a new one, takes the text.
    const current = await execute<{ id: string }>(
      "SELECT id FROM session_documents WHERE session_id = ? AND kind = 'note' AND deleted_at IS NULL ORDER BY sort_order, created_at LIMIT 1",
      [sessionId],
    );
    if (current[0]) {
      await keepAsVersion(current[0].id);
      await writeNoteBody(sessionId, current[0].id, kept.body, true);
    } else await insertNote(sessionId, row ? uuidV4() : kept.noteId, kept.body);
  }
  dropKept(sessionId, kept.body, storage);
}
