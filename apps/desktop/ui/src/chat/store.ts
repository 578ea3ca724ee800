// Conversations with the language model (`chat_groups`) and their messages (`chat_messages`). A
// meeting's conversation is linked to its session by an `entity_mentions` row from "chat_group" to
// "session", which the session's deletion tombstones and its restoration brings back.

import { bridgeDb, execute, executeTransaction, type DbBridge } from "../data/db";
import { NOW_SQL } from "../data/sessions";
import { boundWorkspaceId, SESSION_WORKSPACE_SQL } from "../data/workspace";
import { uuidV4 } from "../ids";

export type MessageRole = "user" | "assistant" | "tool";
export type MessageStatus = "streaming" | "ready" | "error";

/** A stored tool call (on an assistant message) or its result (on a "tool" message). */
export type MessagePart =
  | { type: "tool-call"; id: string; name: string; arguments: string }
  | { type: "tool-result"; id: string; name: string; text: string; isError: boolean; line: string };

export interface ConversationRow extends Record<string, unknown> {
  id: string;
  title: string;
  updated_at: string;
  session_id: string | null;
  session_title: string | null;
}

export interface MessageRow extends Record<string, unknown> {
  id: string;
  role: string;
  content: string;
  parts_json: string;
  status: string;
  metadata_json: string;
  created_at: string;
}

const SESSION_LINK =
  "LEFT JOIN entity_mentions m ON m.source_type = 'chat_group' AND m.source_id = g.id AND m.target_type = 'session' AND m.deleted_at IS NULL " +
  "LEFT JOIN sessions s ON s.id = m.target_id AND s.deleted_at IS NULL";

/** Every live conversation, the latest first, with its meeting's title where it has one; those of a
 * deleted meeting go with it (and come back when it is restored). */
export const CONVERSATIONS_SQL =
  `SELECT g.id, g.title, g.updated_at, s.id AS session_id, s.title AS session_title FROM chat_groups g ${SESSION_LINK} ` +
  "WHERE g.deleted_at IS NULL AND (m.id IS NULL OR s.id IS NOT NULL) AND NOT EXISTS (SELECT 1 FROM entity_mentions x JOIN sessions xs ON xs.id = x.target_id " +
  "WHERE x.source_type = 'chat_group' AND x.source_id = g.id AND x.target_type = 'session' AND xs.deleted_at IS NOT NULL) ORDER BY g.updated_at DESC, g.id";

export const CONVERSATION_SQL = `SELECT g.id, g.title, g.updated_at, s.id AS session_id, s.title AS session_title FROM chat_groups g ${SESSION_LINK} WHERE g.id = ? AND g.deleted_at IS NULL`;

/** The session's conversation: the oldest live one linked to it. */
export const SESSION_CONVERSATION_SQL =
  "SELECT g.id FROM entity_mentions m JOIN chat_groups g ON g.id = m.source_id AND g.deleted_at IS NULL " +
  "WHERE m.source_type = 'chat_group' AND m.target_type = 'session' AND m.target_id = ? AND m.deleted_at IS NULL ORDER BY g.created_at, g.id LIMIT 1";

/** A conversation's messages in the order written (`created_at` has milliseconds; the rowid breaks ties). */
export const MESSAGES_SQL =
  "SELECT id, role, content, parts_json, status, metadata_json, created_at FROM chat_messages WHERE chat_group_id = ? AND deleted_at IS NULL ORDER BY created_at, rowid";

export function messageParts(row: Pick<MessageRow, "parts_json">): MessagePart[] {
  try {
    const parsed: unknown = JSON.parse(row.parts_json);
    return Array.isArray(parsed) ? (parsed.filter((part) => typeof part === "object" && part !== null && typeof (part as { type?: unknown }).type === "string") as MessagePart[]) : [];
  } catch {
    return [];
  }
}

/** A new conversation, linked to `sessionId` when given; its id. */
export async function createConversation(title: string, sessionId: string | null, db: DbBridge = bridgeDb): Promise<string> {
  const id = uuidV4();
  if (sessionId === null) {
    const workspace = await boundWorkspaceId(db);
    await executeTransaction([{ sql: "INSERT INTO main.chat_groups (id, workspace_id, title) VALUES (?, ?, ?)", params: [id, workspace, title] }], db);
    return id;
  }
  await executeTransaction(
    [
      { sql: `INSERT INTO main.chat_groups (id, workspace_id, title) VALUES (?, ${SESSION_WORKSPACE_SQL}, ?)`, params: [id, sessionId, title] },
      {
        sql: `INSERT INTO main.entity_mentions (id, workspace_id, source_type, source_id, target_type, target_id) VALUES (?, ${SESSION_WORKSPACE_SQL}, 'chat_group', ?, 'session', ?)`,
        params: [uuidV4(), sessionId, id, sessionId],
      },
    ],
    db,
  );
  return id;
}

export async function renameConversation(id: string, title: string, db: DbBridge = bridgeDb): Promise<void> {
  await executeTransaction([{ sql: `UPDATE main.chat_groups SET title = ?, updated_at = ${NOW_SQL} WHERE id = ? AND deleted_at IS NULL`, params: [title, id], expectedRowsAffected: 1 }], db);
}

/** Soft deletion of the conversation, its messages and its link, with one time. */
export async function deleteConversation(id: string, db: DbBridge = bridgeDb): Promise<void> {
  const at = new Date().toISOString();
  await executeTransaction(
    [
      { sql: "UPDATE main.chat_messages SET deleted_at = ?, updated_at = ? WHERE chat_group_id = ? AND deleted_at IS NULL", params: [at, at, id] },
      { sql: "UPDATE main.entity_mentions SET deleted_at = ?, updated_at = ? WHERE source_type = 'chat_group' AND source_id = ? AND deleted_at IS NULL", params: [at, at, id] },
      { sql: "UPDATE main.chat_groups SET deleted_at = ?, updated_at = ? WHERE id = ? AND deleted_at IS NULL", params: [at, at, id], expectedRowsAffected: 1 },
    ],
    db,
  );
}

export interface NewMessage {
  role: MessageRole;
  content: string;
  parts?: MessagePart[];
  status: MessageStatus;
  metadata?: Record<string, unknown>;
}

/** Appends a message (and marks the conversation changed); its id. */
export async function addMessage(groupId: string, message: NewMessage, db: DbBridge = bridgeDb): Promise<string> {
  const id = uuidV4();
  await executeTransaction(
    [
      {
        sql:
          "INSERT INTO main.chat_messages (id, workspace_id, chat_group_id, role, content, parts_json, status, metadata_json) " +
          "VALUES (?, COALESCE((SELECT workspace_id FROM chat_groups WHERE id = ?), ''), ?, ?, ?, ?, ?, ?)",
        params: [id, groupId, groupId, message.role, message.content, JSON.stringify(message.parts ?? []), message.status, JSON.stringify(message.metadata ?? {})],
      },
      { sql: `UPDATE main.chat_groups SET updated_at = ${NOW_SQL} WHERE id = ?`, params: [groupId] },
    ],
    db,
  );
  return id;
}

export async function finishMessage(id: string, message: Omit<NewMessage, "role">, db: DbBridge = bridgeDb): Promise<void> {
  await execute(
    `UPDATE main.chat_messages SET content = ?, parts_json = ?, status = ?, metadata_json = ?, updated_at = ${NOW_SQL} WHERE id = ?`,
    [message.content, JSON.stringify(message.parts ?? []), message.status, JSON.stringify(message.metadata ?? {}), id],
    db,
  );
}

/** A conversation's title from its first question: its first line, at most 80 characters. */
export function titleFromQuestion(question: string): string {
  const line = question.trim().split(/\r?\n/)[0] ?? "";
  const characters = Array.from(line);
  return characters.length > 80 ? `${characters.slice(0, 79).join("").trimEnd()}…` : line;
}
