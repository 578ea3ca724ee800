// Deleting a session: the session and the rows that belong to it get one `deleted_at`, written in
// one transaction, so that the schema's restoration (which brings back exactly the rows tombstoned
// with the session's own timestamp) can undo it as a whole.

import { executeTransaction, type DbBridge, bridgeDb, type Statement } from "./db";

/** The rows deleted with their session, by `session_id`. */
export const SESSION_CHILD_TABLES = ["session_documents", "transcripts", "session_participants", "session_tags", "action_items"] as const;

/** The timestamp as SQLite's strftime('%Y-%m-%dT%H:%M:%fZ') writes it: milliseconds, UTC. */
export function deletionTimestamp(now: Date): string {
  return now.toISOString();
}

/**
 * The statements of one deletion: children first (so that the session's deletion context, recorded
 * when the session row changes, lists them with the same timestamp), then the session, which must be
 * live: a session deleted meanwhile rolls the whole transaction back.
 */
export function deletionStatements(sessionId: string, deletedAt: string): Statement[] {
  return [
    ...SESSION_CHILD_TABLES.map((table) => ({
      sql: `UPDATE main.${table} SET deleted_at = ?, updated_at = ? WHERE session_id = ? AND deleted_at IS NULL`,
      params: [deletedAt, deletedAt, sessionId],
    })),
    // Links to or from the session (a conversation about it); restored with it by the schema.
    {
      sql: "UPDATE main.entity_mentions SET deleted_at = ?, updated_at = ? WHERE ((source_type = 'session' AND source_id = ?) OR (target_type = 'session' AND target_id = ?)) AND deleted_at IS NULL",
      params: [deletedAt, deletedAt, sessionId, sessionId],
    },
    {
      sql: "UPDATE main.sessions SET deleted_at = ?, updated_at = ? WHERE id = ? AND deleted_at IS NULL",
      params: [deletedAt, deletedAt, sessionId],
      expectedRowsAffected: 1,
    },
  ];
}

export async function deleteSession(sessionId: string, now = new Date(), db: DbBridge = bridgeDb): Promise<void> {
  await executeTransaction(deletionStatements(sessionId, deletionTimestamp(now)), db);
}
