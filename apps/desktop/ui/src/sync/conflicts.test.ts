import { describe, expect, it } from "vitest";
import {
  ConflictNotRestorable,
  conflictValueText,
  groupConflicts,
  restoreStatements,
  tableColumnsQuery,
  UNRESTORABLE_CONFLICT,
  type FieldConflict,
} from "./conflicts";

const conflict = (id: string, tableName: string, rowId: string, fieldName: string, workspaceId = "ws"): FieldConflict => ({
  id,
  workspace_id: workspaceId,
  table_name: tableName,
  row_id: rowId,
  field_name: fieldName,
  lost_side: "local",
  edited_at_ms: null,
  value_json: '"old title"',
  created_at: "2026-12-30T01:00:00.000Z",
});

const SESSION_COLUMNS = ["id", "workspace_id", "title", "started_at", "updated_at"];

describe("open conflicts grouped by row", () => {
  it("keeps each row's conflicts together, apart by workspace, table and id, in the order they came", () => {
    const groups = groupConflicts([
      conflict("c1", "sessions", "s1", "title"),
      conflict("c2", "sessions", "s1", "started_at"),
      conflict("c3", "session_documents", "s1", "body"),
      conflict("c4", "sessions", "s1", "title", "ws-other"),
      conflict("c5", "sessions", "s1", "ended_at"),
    ]);
    expect(groups.map((g) => [g.workspaceId, g.tableName, g.rowId, g.conflicts.map((c) => c.id)])).toEqual([
      ["ws", "sessions", "s1", ["c1", "c2", "c5"]],
      ["ws", "session_documents", "s1", ["c3"]],
      ["ws-other", "sessions", "s1", ["c4"]],
    ]);
    // Names that run together are still apart.
    expect(groupConflicts([conflict("a", "sessions", "x,y", "title", "w"), conflict("b", "sessions", "y", "title", "w,x")])).toHaveLength(2);
  });

  it.each([
    ['"Weekly sync"', "Weekly sync"],
    ["null", "(empty)"],
    ["42", "42"],
    ['{"a":[1,2]}', '{\n  "a": [\n    1,\n    2\n  ]\n}'],
    ["not json <b>", "not json <b>"],
  ])("shows the value %s as %j", (valueJson, text) => expect(conflictValueText(valueJson)).toBe(text));
});

describe("putting a lost value back", () => {
  it("writes the value as a parameter into the checked field, stamps updated_at, and resolves the conflict, each on one row", () => {
    expect(restoreStatements(conflict("c1", "sessions", "s1", "title"), SESSION_COLUMNS)).toEqual([
      {
        sql: "UPDATE main.\"sessions\" SET \"title\" = json_extract(?, '$'), updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = ?",
        params: ['"old title"', "s1"],
        expectedRowsAffected: 1,
      },
      {
        sql: "UPDATE main.e2ee_field_conflicts SET resolved_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = ? AND resolved_at IS NULL",
        params: ["c1"],
        expectedRowsAffected: 1,
      },
    ]);
    // updated_at itself, or a table without it, is written once, unstamped.
    const [stampField] = restoreStatements({ ...conflict("c2", "sessions", "s1", "updated_at"), value_json: '"2026-01-01"' }, SESSION_COLUMNS);
    expect(stampField!.sql).toBe("UPDATE main.\"sessions\" SET \"updated_at\" = json_extract(?, '$') WHERE id = ?");
    expect(stampField!.params).toEqual(['"2026-01-01"', "s1"]);
    const [noStamp] = restoreStatements(conflict("c3", "session_tags", "t1", "tag_id"), ["id", "tag_id"]);
    expect(noStamp!.sql).toBe("UPDATE main.\"session_tags\" SET \"tag_id\" = json_extract(?, '$') WHERE id = ?");
  });

  it.each([
    ["a table outside the replicated ones", "app_settings", "value_json", '"x"'],
    ["the conflicts themselves", "e2ee_field_conflicts", "resolved_at", '"x"'],
    ["a replicated name in other letter case", "Sessions", "title", '"x"'],
    ["a table name carrying SQL", 'sessions" SET title = 1; --', "title", '"x"'],
    ["a schema-qualified table", "main.sessions", "title", '"x"'],
    ["a field the table does not have", "sessions", "deleted", '"x"'],
    ["a field in other letter case", "sessions", "TITLE", '"x"'],
    ["a field carrying SQL", "sessions", 'title" = 1, "workspace_id', '"x"'],
    ["the row's key", "sessions", "id", '"x"'],
    ["an empty field", "sessions", "", '"x"'],
    ["the row's workspace", "sessions", "workspace_id", '"ws-other"'],
    ["binary data (an object)", "sessions", "title", '{"$corvane_blob":"AAEC"}'],
    ["a list", "sessions", "title", "[1, 2]"],
    ["a value that is no JSON", "sessions", "title", "not json"],
  ])("refuses %s", (_name, tableName, fieldName, valueJson) => {
    const hostile = { ...conflict("c1", tableName, "s1", fieldName), value_json: valueJson };
    expect(() => restoreStatements(hostile, SESSION_COLUMNS)).toThrow(ConflictNotRestorable);
    expect(() => restoreStatements(hostile, SESSION_COLUMNS)).toThrow(UNRESTORABLE_CONFLICT);
  });

  it("asks a replicated table for its columns by its listed name, and nothing else", () => {
    expect(tableColumnsQuery("transcripts")).toBe("PRAGMA table_info(transcripts)");
    for (const hostile of ["transcripts)", "sqlite_master", "TRANSCRIPTS", "transcripts; DROP TABLE tags", ""]) expect(tableColumnsQuery(hostile)).toBeNull();
  });
});
