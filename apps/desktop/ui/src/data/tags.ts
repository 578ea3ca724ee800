// Tags (`tags`) and their links to sessions (`session_tags`). A tag is found by its name, without
// regard to letter case; removing a tag from a session tombstones the link.

import { NOW_SQL } from "./sessions";
import type { Statement } from "./db";

export interface TagRow extends Record<string, unknown> {
  id: string;
  name: string;
}

export interface SidebarTagRow extends TagRow {
  sessions: number;
}

/** A name as stored: spaces trimmed and runs of white space made one space; null when nothing is left. */
export function tagName(typed: string): string | null {
  const name = typed.trim().replace(/\s+/g, " ");
  return name === "" ? null : name.slice(0, 100);
}

const LIVE_TAG_BY_NAME = "SELECT id FROM tags WHERE name = ? COLLATE NOCASE AND deleted_at IS NULL ORDER BY created_at, id LIMIT 1";

/** Adds the tag `name` to a session: the tag is made when no live tag has that name, the link when the session lacks it. */
export function addTagStatements(sessionId: string, name: string, newTagId: string, newLinkId: string): Statement[] {
  return [
    {
      sql: "INSERT INTO tags (id, name) SELECT ?, ? WHERE NOT EXISTS (SELECT 1 FROM tags WHERE name = ? COLLATE NOCASE AND deleted_at IS NULL)",
      params: [newTagId, name, name],
    },
    {
      sql:
        `INSERT INTO main.session_tags (id, session_id, tag_id) SELECT ?, ?, (${LIVE_TAG_BY_NAME}) ` +
        "WHERE NOT EXISTS (SELECT 1 FROM session_tags WHERE session_id = ? AND deleted_at IS NULL AND tag_id = (" +
        LIVE_TAG_BY_NAME +
        "))",
      params: [newLinkId, sessionId, name, sessionId, name],
    },
  ];
}

export function removeTagStatement(sessionId: string, tagId: string): Statement {
  return {
    sql: `UPDATE main.session_tags SET deleted_at = ${NOW_SQL}, updated_at = ${NOW_SQL} WHERE session_id = ? AND tag_id = ? AND deleted_at IS NULL`,
    params: [sessionId, tagId],
  };
}

/** A session's live tags, by name. */
export const SESSION_TAGS_SQL =
  "SELECT t.id, t.name FROM session_tags st JOIN tags t ON t.id = st.tag_id " +
  "WHERE st.session_id = ? AND st.deleted_at IS NULL AND t.deleted_at IS NULL GROUP BY t.id ORDER BY t.name COLLATE NOCASE, t.id";

/** Every live tag with its number of live sessions, for the sidebar. */
export const SIDEBAR_TAGS_SQL =
  "SELECT t.id, t.name, COUNT(DISTINCT s.id) AS sessions FROM tags t " +
  "JOIN session_tags st ON st.tag_id = t.id AND st.deleted_at IS NULL " +
  "JOIN sessions s ON s.id = st.session_id AND s.deleted_at IS NULL " +
  "WHERE t.deleted_at IS NULL GROUP BY t.id ORDER BY t.name COLLATE NOCASE, t.id";

/** The tags whose name holds the filter text, letter case aside. */
export function filterTags<T extends TagRow>(tags: T[], filter: string): T[] {
  const needle = filter.trim().toLocaleLowerCase();
  return needle === "" ? tags : tags.filter((tag) => tag.name.toLocaleLowerCase().includes(needle));
}
