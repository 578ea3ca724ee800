#!/usr/bin/env python3
"""Prints the rows that legacy import runs left in an app.db, in a form that two databases can be
compared by (diff): runs numbered in the order they started instead of their random ids, item and
target ids (made from the run id) left out, times of writing left out, the library folder as "ROOT",
the database's own workspace id as "WORKSPACE". Data rows of the import's tables are printed whole,
except the columns that hold the time of writing and the random content versions.

    dump_import_rows.py FOLDER/app.db > rows.txt
"""
import sqlite3
import sys

DATA_TABLES = [
    "calendars", "events", "templates", "organizations", "humans", "sessions", "session_documents",
    "transcripts", "session_participants", "action_items", "session_attachments", "tags", "session_tags",
    "chat_groups", "chat_messages", "daily_notes", "app_settings",
]


def show(values):
    print("\t".join(map(str, values)))


def main(path):
    db = sqlite3.connect(path)
    runs = {}
    roots = {}
    print("## migration_import_runs")
    for n, row in enumerate(db.execute(
            "SELECT id, importer_version, source_root, dry_run, status, discovered_count, imported_count, "
            "matched_count, skipped_count, conflict_count, error_count, error, completed_at IS NOT NULL "
            "FROM migration_import_runs ORDER BY started_at, rowid"), start=1):
        runs[row[0]] = f"run{n}"
        roots[row[2]] = "ROOT"
        show([runs[row[0]], *row[1:2], "ROOT", *row[3:]])

    binding = db.execute("SELECT json_extract(value_json, '$.workspace_id') FROM sync_state "
                         "WHERE id = 'rezavoviv_workspace_binding'").fetchone()
    workspace = binding[0] if binding else None

    def text(value):
        if workspace and isinstance(value, str) and workspace in value:
            return value.replace(workspace, "WORKSPACE")
        if isinstance(value, str):
            for root in roots:
                if root:
                    value = value.replace(root, "ROOT")
        return runs.get(value, value) if isinstance(value, str) else value

    def section(title, sql):
        print(f"## {title}")
        for row in db.execute(sql):
            show(map(text, row))

    section("migration_import_items",
            "SELECT run_id, source_path, source_kind, source_sha256, status, discovered_count, imported_count, "
            "matched_count, skipped_count, conflict_count, error, completed_at IS NOT NULL "
            "FROM migration_import_items ORDER BY source_path, created_at, rowid")
    # The last column: whether the target's id and item are the ones its item row gives.
    section("migration_import_targets",
            "SELECT target.run_id, target.source_path, target.source_kind, target.table_name, target.target_id, "
            "target.status, target.error, target.item_id = item.id AND target.run_id = item.run_id "
            "AND target.id = item.id || ':' || target.table_name || ':' || target.target_id "
            "FROM migration_import_targets AS target LEFT JOIN migration_import_items AS item "
            "ON item.id = target.item_id ORDER BY target.source_path, target.table_name, target.target_id, "
            "target.created_at, target.rowid")
    section("storage_migration_state",
            "SELECT id, importer_version, phase, latest_run_id, parity_verified, cutover_at, rollback_until, "
            "last_error FROM storage_migration_state ORDER BY id")
    for table in DATA_TABLES:
        columns = [c[1] for c in db.execute(f"PRAGMA table_info({table})")
                   if c[1] != "content_version"
                   and (c[1] not in ("created_at", "updated_at") or table not in WRITTEN_AT)]
        section(table, f"SELECT {', '.join(columns)} FROM {table} ORDER BY id")

# Tables whose created_at / updated_at the database fills with the time of writing for imported rows.
WRITTEN_AT = {"session_participants", "action_items", "session_attachments", "tags", "session_tags",
              "daily_notes", "app_settings", "templates", "calendars", "events"}

if __name__ == "__main__":
    main(sys.argv[1])
