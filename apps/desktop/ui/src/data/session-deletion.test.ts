import { describe, expect, it } from "vitest";
import { deletionStatements, deletionTimestamp, SESSION_CHILD_TABLES } from "./session-deletion";

describe("deleting a session", () => {
  it("tombstones every child table and then the live session, all with one timestamp", () => {
    const at = deletionTimestamp(new Date(Date.UTC(2026, 2, 29, 1, 30, 5, 7)));
    expect(at).toBe("2026-03-29T01:30:05.007Z"); // strftime('%Y-%m-%dT%H:%M:%fZ')'s form
    const all = deletionStatements("s1", at);
    // The links to or from the session (a conversation about it) go with it, as the restoration brings them back.
    const links = all.find((statement) => statement.sql.startsWith("UPDATE main.entity_mentions"));
    expect(links?.sql).toContain("(source_type = 'session' AND source_id = ?) OR (target_type = 'session' AND target_id = ?)");
    expect(links?.params).toEqual([at, at, "s1", "s1"]);
    const statements = all.filter((statement) => statement !== links);
    const tables = statements.map((s) => /^UPDATE main\.(\w+) SET deleted_at = \?, updated_at = \? WHERE (\w+) = \? AND deleted_at IS NULL$/.exec(s.sql)?.slice(1));
    expect(tables).toEqual([...SESSION_CHILD_TABLES.map((t) => [t, "session_id"]), ["sessions", "id"]]);
    expect(SESSION_CHILD_TABLES).toEqual(["session_documents", "transcripts", "session_participants", "session_tags", "action_items"]);
    for (const statement of statements) expect(statement.params).toEqual([at, at, "s1"]);
    // A session already deleted (elsewhere) rolls the whole deletion back.
    expect(all.at(-1)?.expectedRowsAffected).toBe(1);
    expect(all.slice(0, -1).every((s) => s.expectedRowsAffected === undefined)).toBe(true);
  });
});
