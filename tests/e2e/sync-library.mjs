// A library of many sessions for the sync tests that need configuration to take a while.

import { writeAppDb } from "./harness.mjs";

/** `count` sessions with a note of about 1 KB each, made as the front end makes them (workspace ''). */
export function writeLibrary(app, count) {
  writeAppDb(
    app,
    `WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${count}) ` +
      "INSERT INTO sessions (id, workspace_id, title, started_at) SELECT 'bulk-' || i, '', 'Meeting ' || i, " +
      "strftime('%Y-%m-%dT%H:%M:%fZ', 'now') FROM n; " +
      `WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${count}) ` +
      "INSERT INTO session_documents (id, workspace_id, session_id, kind, body) SELECT 'bulk-note-' || i, '', " +
      "'bulk-' || i, 'note', printf('%.1000c', 'n') || i FROM n;",
  );
}
