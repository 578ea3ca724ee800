// Sessions: the rows the list shows, keyset pages over them, and creating one.

import { bridgeDb, execute, type DbBridge } from "./db";
import { uuidV4 } from "../ids";
import { boundWorkspaceId } from "./workspace";

export interface SessionRow extends Record<string, unknown> {
  id: string;
  title: string;
  created_at: string;
  started_at: string;
  ended_at: string;
}

export const SESSION_PAGE_SIZE = 50;

/** Where a page starts: after this row in newest-first order; null for the first page. */
export type SessionCursor = { createdAt: string; id: string } | null;

/** The live query of one page of live sessions, newest first; it reads only `sessions` unless a tag narrows it. */
export function sessionPageQuery(cursor: SessionCursor, tagId: string | null = null): { sql: string; params: unknown[] } {
  const live = `SELECT id, ${shownTitleSql()} AS title, created_at, started_at, ended_at FROM sessions WHERE deleted_at IS NULL`;
  // With a tag, only its sessions (the query then reads `session_tags` too).
  const columns = tagId === null ? live : `${live} AND id IN (SELECT session_id FROM session_tags WHERE tag_id = ? AND deleted_at IS NULL)`;
  const tagParams = tagId === null ? [] : [tagId];
  const order = "ORDER BY created_at DESC, id DESC LIMIT ?";
  if (cursor === null) return { sql: `${columns} ${order}`, params: [...tagParams, SESSION_PAGE_SIZE] };
  return {
    sql: `${columns} AND (created_at < ? OR (created_at = ? AND id < ?)) ${order}`,
    params: [...tagParams, cursor.createdAt, cursor.createdAt, cursor.id, SESSION_PAGE_SIZE],
  };
}

export const NOW_SQL = "strftime('%Y-%m-%dT%H:%M:%fZ', 'now')";

/** A new meeting session; for a calendar event, linked to it and titled after it. */
export async function createSession(calendarEventId?: string, db: DbBridge = bridgeDb): Promise<string> {
  const id = uuidV4();
  const workspaceId = await boundWorkspaceId(db);
  if (calendarEventId === undefined) {
    await execute(`INSERT INTO sessions (id, workspace_id, kind, started_at) VALUES (?, ?, 'meeting', ${NOW_SQL})`, [id, workspaceId], db);
  } else {
    await execute(
      `INSERT INTO sessions (id, workspace_id, kind, started_at, event_id, title) VALUES (?, ?, 'meeting', ${NOW_SQL}, ?, ` +
        "COALESCE((SELECT title FROM events WHERE id = ? AND deleted_at IS NULL), ''))",
      [id, workspaceId, calendarEventId, calendarEventId],
      db,
    );
  }
  return id;
}

/** The most of a title a page shows (the import's bound for the earlier library's titles too): a longer
 * one, which only a rename can give, is shown cut there and ended with "…". */
export const SHOWN_TITLE_CHARACTERS = 500;

/** A title column as the pages read it: one character past what they show, so that a cut one is known
 * and a huge one never reaches the page. */
export function shownTitleSql(column = "title"): string {
  return `substr(${column}, 1, ${SHOWN_TITLE_CHARACTERS + 1})`;
}

/** The title cut to SHOWN_TITLE_CHARACTERS code points, with "…" when it had more. */
export function shortTitle(title: string): string {
  if (title.length <= SHOWN_TITLE_CHARACTERS) return title; // never more code points than UTF-16 units
  let end = 0;
  for (let count = 0; count < SHOWN_TITLE_CHARACTERS && end < title.length; count++) end += title.codePointAt(end)! > 0xffff ? 2 : 1;
  return end >= title.length ? title : `${title.slice(0, end)}…`;
}

export function sessionTitle(title: string): string {
  return title.trim() === "" ? "Untitled session" : shortTitle(title);
}
