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

/** When the session's meeting took place, as every list of sessions shows it and is ordered by: its
 * start, or where it has none when its row was made. `table` names the sessions' alias, if any. */
export function shownDateSql(table = ""): string {
  const column = (name: string) => (table === "" ? name : `${table}.${name}`);
  return `COALESCE(NULLIF(${column("started_at")}, ''), ${column("created_at")})`;
}

/** The date a list shows for a session (shownDateSql's value). */
export function shownDate(row: { started_at: string | null; created_at: string }): string {
  return row.started_at || row.created_at;
}

/** Where a page starts: after this row in newest-first order; null for the first page. */
export type SessionCursor = { shownAt: string; id: string } | null;

/** The live query of one page of live sessions, newest meeting first; it reads only `sessions` unless a tag narrows it. */
export function sessionPageQuery(cursor: SessionCursor, tagId: string | null = null): { sql: string; params: unknown[] } {
  const live = `SELECT id, ${shownTitleSql()} AS title, created_at, started_at, ended_at FROM sessions WHERE deleted_at IS NULL`;
  // With a tag, only its sessions (the query then reads `session_tags` too).
  const columns = tagId === null ? live : `${live} AND id IN (SELECT session_id FROM session_tags WHERE tag_id = ? AND deleted_at IS NULL)`;
  const tagParams = tagId === null ? [] : [tagId];
  const shown = shownDateSql();
  const order = `ORDER BY ${shown} DESC, id DESC LIMIT ?`;
  if (cursor === null) return { sql: `${columns} ${order}`, params: [...tagParams, SESSION_PAGE_SIZE] };
  return {
    sql: `${columns} AND (${shown} < ? OR (${shown} = ? AND id < ?)) ${order}`,
    params: [...tagParams, cursor.shownAt, cursor.shownAt, cursor.id, SESSION_PAGE_SIZE],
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
  const shown = firstCodePoints(title, SHOWN_TITLE_CHARACTERS);
  return shown.length >= title.length ? title : `${shown}…`;
}

/** A title typed or pasted into the title field, held to SHOWN_TITLE_CHARACTERS code points: what went
 * past the bound is cut from the text just put in (the rest of the title stays as it was), `caret`
 * after what was kept of it. A title already past the bound is cut at its end. */
export function boundedTitleEdit(previous: string, next: string): { title: string; cut: boolean; caret: number } {
  if (codePointsWithin(next, SHOWN_TITLE_CHARACTERS)) return { title: next, cut: false, caret: -1 };
  // The text put in lies between what both versions begin and end with.
  let start = 0;
  const shorter = Math.min(previous.length, next.length);
  while (start < shorter && previous[start] === next[start]) start++;
  let end = 0;
  while (end < shorter - start && previous[previous.length - 1 - end] === next[next.length - 1 - end]) end++;
  // Never between the halves of a surrogate pair.
  if (start > 0 && isHighSurrogate(next.charCodeAt(start - 1))) start--;
  if (end > 0 && isLowSurrogate(next.charCodeAt(next.length - end))) end--;
  const head = next.slice(0, start);
  const tail = next.slice(next.length - end);
  const room = SHOWN_TITLE_CHARACTERS - codePointCount(head) - codePointCount(tail);
  if (room < 0) {
    const title = firstCodePoints(next, SHOWN_TITLE_CHARACTERS);
    return { title, cut: true, caret: title.length };
  }
  const kept = firstCodePoints(next.slice(start, next.length - end), room);
  return { title: head + kept + tail, cut: true, caret: start + kept.length };
}

const isHighSurrogate = (unit: number) => unit >= 0xd800 && unit <= 0xdbff;
const isLowSurrogate = (unit: number) => unit >= 0xdc00 && unit <= 0xdfff;

function codePointCount(text: string): number {
  let count = 0;
  for (let at = 0; at < text.length; at += text.codePointAt(at)! > 0xffff ? 2 : 1) count++;
  return count;
}

function codePointsWithin(text: string, bound: number): boolean {
  return text.length <= bound || firstCodePoints(text, bound).length === text.length;
}

/** The first `count` code points of `text`. */
function firstCodePoints(text: string, count: number): string {
  let end = 0;
  for (let taken = 0; taken < count && end < text.length; taken++) end += text.codePointAt(end)! > 0xffff ? 2 : 1;
  return text.slice(0, end);
}

export function sessionTitle(title: string): string {
  return title.trim() === "" ? "Untitled session" : shortTitle(title);
}
