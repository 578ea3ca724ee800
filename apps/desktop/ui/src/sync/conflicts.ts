// Values that lost a concurrent edit. Encrypted sync keeps each one in `e2ee_field_conflicts` (open
// while `resolved_at` is NULL); the user sees them grouped by the row they belong to, and may put a
// lost value back ("Use this value": the field written and the conflict resolved in one transaction,
// an ordinary local edit that sync publishes like any other) or let it go ("Dismiss").
//
// A restore writes only into one of the replicated tables and into a column that table has, as
// `PRAGMA table_info` reports it; the statement is built from those checked names and the value goes
// in as a parameter. Anything else is refused: a conflict row is data, and data may name anything.

import { NOW_SQL } from "../data/sessions";
import type { Statement } from "../data/db";

/** The tables encrypted sync replicates, by their exact names. */
export const REPLICATED_TABLES = [
  "action_items",
  "daily_notes",
  "folders",
  "humans",
  "organizations",
  "session_attachments",
  "session_documents",
  "session_participants",
  "session_tags",
  "sessions",
  "synced_preferences",
  "tags",
  "transcripts",
] as const;
export type ReplicatedTable = (typeof REPLICATED_TABLES)[number];

export const UNRESTORABLE_CONFLICT = "This conflict names a field that cannot be restored.";

export interface FieldConflict extends Record<string, unknown> {
  id: string;
  workspace_id: string;
  table_name: string;
  row_id: string;
  field_name: string;
  /** "local": this computer's value lost to a received one; "remote": a received value lost to this computer's. */
  lost_side: string;
  edited_at_ms: number | null;
  value_json: string;
  created_at: string;
}

/** The open conflicts, those of one row together, oldest first within a row. */
export const OPEN_CONFLICTS_SQL =
  "SELECT id, workspace_id, table_name, row_id, field_name, lost_side, edited_at_ms, value_json, created_at " +
  "FROM e2ee_field_conflicts WHERE resolved_at IS NULL ORDER BY table_name, row_id, workspace_id, created_at, id";

export interface ConflictGroup {
  key: string;
  workspaceId: string;
  tableName: string;
  rowId: string;
  conflicts: FieldConflict[];
}

/** The conflicts grouped by their row (workspace, table and id), groups in the order their first conflict came. */
export function groupConflicts(conflicts: readonly FieldConflict[]): ConflictGroup[] {
  const groups = new Map<string, ConflictGroup>();
  for (const conflict of conflicts) {
    const key = JSON.stringify([conflict.workspace_id, conflict.table_name, conflict.row_id]);
    let group = groups.get(key);
    if (!group) {
      group = { key, workspaceId: conflict.workspace_id, tableName: conflict.table_name, rowId: conflict.row_id, conflicts: [] };
      groups.set(key, group);
    }
    group.conflicts.push(conflict);
  }
  return [...groups.values()];
}

/** The lost value as the user reads it: a text as itself, nothing as "(empty)", anything else as its JSON. */
export function conflictValueText(valueJson: string): string {
  let value: unknown;
  try {
    value = JSON.parse(valueJson);
  } catch {
    return valueJson;
  }
  if (value === null) return "(empty)";
  return typeof value === "string" ? value : JSON.stringify(value, null, 2);
}

export function lostSideText(lostSide: string): string {
  if (lostSide === "local") return "This computer's value lost to one from another computer";
  if (lostSide === "remote") return "A value from another computer lost to this computer's";
  return "A value lost to a concurrent edit";
}

export class ConflictNotRestorable extends Error {
  constructor() {
    super(UNRESTORABLE_CONFLICT);
  }
}

/** The statement that lists a replicated table's columns; null for any other name. */
export function tableColumnsQuery(tableName: string): string | null {
  const table = REPLICATED_TABLES.find((name) => name === tableName);
  return table ? `PRAGMA table_info(${table})` : null;
}

function quotedName(name: string): string {
  return `"${name.replaceAll('"', '""')}"`;
}

/** The row's keys: sync never writes them as fields (that would move the row), nor does a restore. */
const KEY_COLUMNS = ["id", "workspace_id"];

/** Whether the lost value is one a column takes as it stands: a text, a number, true or false, or nothing. */
function plainValue(valueJson: string): boolean {
  try {
    const value: unknown = JSON.parse(valueJson);
    return value === null || ["string", "number", "boolean"].includes(typeof value);
  } catch {
    return false;
  }
}

/**
 * "Use this value": the lost value written into its field (with `updated_at` where the table has it)
 * and the conflict resolved, both in one transaction, each statement changing exactly one row.
 * `columns` are the names `PRAGMA table_info` gave for the conflict's table. Throws
 * `ConflictNotRestorable` for a table or field outside them, a key column, or a value that is no
 * plain value (binary data travels as an object, which the page cannot write back).
 */
export function restoreStatements(conflict: Pick<FieldConflict, "id" | "table_name" | "row_id" | "field_name" | "value_json">, columns: readonly string[]): Statement[] {
  const table = REPLICATED_TABLES.find((name) => name === conflict.table_name);
  const field = columns.find((name) => name === conflict.field_name);
  if (!table || !field || KEY_COLUMNS.includes(field) || !plainValue(conflict.value_json)) throw new ConflictNotRestorable();
  const stamp = field !== "updated_at" && columns.includes("updated_at") ? `, updated_at = ${NOW_SQL}` : "";
  return [
    {
      // json_extract turns the JSON value into SQLite's own as sync writes it: a text, a number (true
      // and false as 1 and 0), or NULL; large integers stay exact.
      sql: `UPDATE main.${quotedName(table)} SET ${quotedName(field)} = json_extract(?, '$')${stamp} WHERE id = ?`,
      params: [conflict.value_json, conflict.row_id],
      expectedRowsAffected: 1,
    },
    resolveStatement(conflict.id),
  ];
}

/** "Dismiss" (and the second half of a restore): the conflict resolved, only while it is still open. */
export function resolveStatement(conflictId: string): Statement {
  return {
    sql: `UPDATE main.e2ee_field_conflicts SET resolved_at = ${NOW_SQL} WHERE id = ? AND resolved_at IS NULL`,
    params: [conflictId],
    expectedRowsAffected: 1,
  };
}

/** Whether one of the session's rows (the session, its notes, transcripts, participants, attachments, action items, tags) has an open conflict. */
export const SESSION_HAS_OPEN_CONFLICT_SQL =
  "SELECT EXISTS (SELECT 1 FROM e2ee_field_conflicts c WHERE c.resolved_at IS NULL AND (" +
  "(c.table_name = 'sessions' AND c.row_id = ?1)" +
  ["session_documents", "transcripts", "session_participants", "session_attachments", "action_items", "session_tags"]
    .map((table) => ` OR (c.table_name = '${table}' AND c.row_id IN (SELECT id FROM ${table} WHERE session_id = ?1))`)
    .join("") +
  ")) AS open";
