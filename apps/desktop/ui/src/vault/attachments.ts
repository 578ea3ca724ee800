// A session's attachments: the files in its vault folder's "attachments", each recorded by one
// `session_attachments` row. A file is stored first; when its row cannot be written the stored file is
// removed again, so no file is left that the library does not know. Files travel to the back end as
// arrays of bytes, so the page refuses those the bridge cannot carry before it sends anything.

import type { AttachmentInfo, AttachmentSaveResult } from "../bindings";
import { userErrorText } from "../command-errors";
import type { Statement } from "../data/db";
import { NOW_SQL } from "../data/sessions";
import { uploadRefusal, type BridgeKind } from "../upload-limit";

/** A file the user picked or dropped. */
export interface PickedFile {
  name: string;
  /** The browser's content type; "" when it knows none. */
  type: string;
  size: number;
  bytes: () => Promise<Uint8Array<ArrayBuffer>>;
}

/** One recorded attachment (a live row). */
export interface AttachmentRow {
  id: string;
  filename: string;
  relative_path: string;
  content_type: string;
  size_bytes: number;
  /** "local_file": the file is kept in this computer's vault only; sync carries the row, never the file. */
  storage_kind: string;
}

// The row marking the session's own recording (for voiceprint extraction) is no attachment.
export const ATTACHMENT_ROWS_SQL =
  "SELECT id, filename, relative_path, content_type, size_bytes, storage_kind FROM session_attachments " +
  "WHERE session_id = ? AND deleted_at IS NULL AND COALESCE(source_type, '') <> 'session_audio' ORDER BY created_at, id";

/** What the page shows: a stored file with its row, a file nobody recorded (put there by another
 * program), or a row whose file is gone. */
export interface AttachmentEntry {
  key: string;
  name: string;
  row: AttachmentRow | null;
  file: AttachmentInfo | null;
  image: boolean;
}

/** The commands and the database the attachments use; the tests give fakes. */
export interface AttachmentDeps {
  save: (sessionId: string, data: number[], filename: string) => Promise<AttachmentSaveResult>;
  remove: (sessionId: string, attachmentId: string) => Promise<unknown>;
  transaction: (statements: Statement[]) => Promise<unknown>;
  newId: () => string;
}

// Only these are shown inside the app, as images; every other file (HTML, SVG and PDF among them)
// opens with the desktop's own handler.
const IMAGE_TYPES: Record<string, string> = { png: "image/png", jpg: "image/jpeg", jpeg: "image/jpeg", gif: "image/gif", webp: "image/webp" };

function extensionOf(name: string): string {
  const dot = name.lastIndexOf(".");
  return dot > 0 ? name.slice(dot + 1).toLowerCase() : "";
}

/** Whether a stored file is shown as an image: by its stored name's extension alone. */
export function shownAsImage(attachmentId: string): boolean {
  return extensionOf(attachmentId) in IMAGE_TYPES;
}

/** The content type recorded for a file: the browser's, else by extension, else a byte stream. */
export function contentTypeOf(file: Pick<PickedFile, "name" | "type">): string {
  return file.type || IMAGE_TYPES[extensionOf(file.name)] || "application/octet-stream";
}

/** What the list says of a recorded file that is not in this computer's vault. */
export function missingFileText(row: Pick<AttachmentRow, "storage_kind"> | null): string {
  return row?.storage_kind === "local_file"
    ? "Not on this computer: attachments stay on the computer they were added on."
    : "The file is missing.";
}

export async function sha256Hex(bytes: Uint8Array<ArrayBuffer>): Promise<string> {
  const digest = await crypto.subtle.digest("SHA-256", bytes);
  return [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, "0")).join("");
}

export function relativePathOf(attachmentId: string): string {
  return `attachments/${attachmentId}`;
}

/** The row's statement: written only while the session is live (one row changed, else it fails). */
export function attachmentInsert(
  record: { id: string; sessionId: string; filename: string; attachmentId: string; contentType: string; size: number; sha256: string },
): Statement {
  return {
    sql:
      "INSERT INTO main.session_attachments (id, workspace_id, session_id, filename, relative_path, content_type, size_bytes, sha256, " +
      "storage_kind, cloud_sync_enabled, created_at, updated_at) " +
      `SELECT ?, s.workspace_id, s.id, ?, ?, ?, ?, ?, 'local_file', 0, ${NOW_SQL}, ${NOW_SQL} FROM main.sessions s WHERE s.id = ? AND s.deleted_at IS NULL`,
    params: [record.id, record.filename, relativePathOf(record.attachmentId), record.contentType, record.size, record.sha256, record.sessionId],
    expectedRowsAffected: 1,
  };
}

/** Stores `file` in the session's attachments and records it. When the record fails, the stored file
 * is removed and the failure is thrown as a sentence. */
export async function attachFile(sessionId: string, file: PickedFile, bridge: BridgeKind, deps: AttachmentDeps): Promise<AttachmentSaveResult> {
  const refusal = uploadRefusal(file.size, bridge);
  if (refusal) throw new Error(refusal);
  const bytes = await file.bytes();
  const sha256 = await sha256Hex(bytes);
  let saved: AttachmentSaveResult;
  try {
    saved = await deps.save(sessionId, Array.from(bytes), file.name);
  } catch (reason) {
    throw new Error(`${file.name} was not attached: ${userErrorText(reason)}`);
  }
  try {
    await deps.transaction([
      attachmentInsert({
        id: deps.newId(),
        sessionId,
        filename: file.name,
        attachmentId: saved.attachmentId,
        contentType: contentTypeOf(file),
        size: bytes.length,
        sha256,
      }),
    ]);
  } catch (reason) {
    await deps.remove(sessionId, saved.attachmentId).catch((error: unknown) => console.warn("attachment_undo_failed", userErrorText(error)));
    throw new Error(`${file.name} was not attached: ${userErrorText(reason)}`);
  }
  return saved;
}

/** The rows and the stored files side by side: a row matches the file its relative path names. Rows
 * come first in their order, then files no row names. */
export function joinAttachments(rows: AttachmentRow[], files: AttachmentInfo[]): AttachmentEntry[] {
  const byPath = new Map(files.map((file) => [relativePathOf(file.attachmentId), file]));
  const entries: AttachmentEntry[] = rows.map((row) => {
    const file = byPath.get(row.relative_path) ?? null;
    byPath.delete(row.relative_path);
    return { key: `row:${row.id}`, name: row.filename || row.relative_path, row, file, image: file !== null && shownAsImage(file.attachmentId) };
  });
  for (const file of byPath.values())
    entries.push({ key: `file:${file.attachmentId}`, name: file.attachmentId, row: null, file, image: shownAsImage(file.attachmentId) });
  return entries;
}

/** The id of the stored file a row names, or null when it names none in "attachments". */
export function attachmentIdOf(row: Pick<AttachmentRow, "relative_path">): string | null {
  const match = /^attachments\/([^/]+)$/.exec(row.relative_path);
  return match ? match[1]! : null;
}

/** Removes an attachment: its row soft-deleted first, then its file. */
export async function removeAttachment(sessionId: string, entry: AttachmentEntry, deps: Pick<AttachmentDeps, "remove" | "transaction">): Promise<void> {
  if (entry.row)
    await deps.transaction([
      {
        sql: `UPDATE main.session_attachments SET deleted_at = ${NOW_SQL}, updated_at = ${NOW_SQL} WHERE id = ? AND deleted_at IS NULL`,
        params: [entry.row.id],
      },
    ]);
  const attachmentId = entry.file?.attachmentId ?? (entry.row ? attachmentIdOf(entry.row) : null);
  if (attachmentId !== null) await deps.remove(sessionId, attachmentId);
}
