// A note's earlier versions (`session_document_versions`, kept by the schema's triggers, 50 at most)
// and restoring one as the note's body.

import { NOW_SQL } from "./sessions";
import type { Statement } from "./db";

export const HISTORY_LIMIT = 50;

export interface VersionRow extends Record<string, unknown> {
  id: string;
  body_format: string;
  body: string;
  source: string;
  created_at: string;
}

/** The versions of one document, newest first. */
export const HISTORY_SQL =
  "SELECT id, body_format, body, source, created_at FROM session_document_versions WHERE document_id = ? " +
  `ORDER BY created_at DESC, id DESC LIMIT ${HISTORY_LIMIT}`;

/**
 * Writes a version back as the note's body, only while the note is still as it was read
 * (`updated_at` unchanged): another window's save in between rolls the restore back.
 */
export function restoreStatement(documentId: string, version: Pick<VersionRow, "body" | "body_format">, seenUpdatedAt: string): Statement {
  return {
    sql: `UPDATE main.session_documents SET body = ?, body_format = ?, updated_at = ${NOW_SQL} WHERE id = ? AND updated_at = ? AND deleted_at IS NULL`,
    params: [version.body, version.body_format || "prosemirror_json", documentId, seenUpdatedAt],
    expectedRowsAffected: 1,
  };
}

/** Who made a version, as the list shows it. */
export function versionSource(source: string): string {
  return source === "sync" ? "From another device" : "Saved here";
}
