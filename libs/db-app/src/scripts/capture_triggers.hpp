// Text of the encrypted-sync capture triggers, shared by the scripts that create them.
// Each macro expands to a string literal, so a script stays one constant text.
#pragma once

// The capture trigger family of one table. The update trigger's optional WHEN clause
// is given for the three tables whose bookkeeping writes must stay quiet.
#define BV_E2EE_DIRTY_INSERT(T)                                                                             \
  "CREATE TRIGGER IF NOT EXISTS e2ee_dirty_" T "_insert\n"                                                  \
  "AFTER INSERT ON " T "\n"                                                                                 \
  "WHEN NOT EXISTS (\n"                                                                                     \
  "    SELECT 1 FROM e2ee_apply_guard g\n"                                                                  \
  "    WHERE g.workspace_id = NEW.workspace_id AND g.table_name = '" T "' AND g.row_id = NEW.id\n"          \
  ")\n"                                                                                                     \
  "BEGIN\n"                                                                                                 \
  "    INSERT INTO e2ee_dirty_rows (workspace_id, table_name, row_id) VALUES (NEW.workspace_id, '" T        \
  "', NEW.id)\n"                                                                                            \
  "    ON CONFLICT (workspace_id, table_name, row_id) DO UPDATE SET generation = generation + 1;\n"         \
  "END;\n\n"

#define BV_E2EE_DIRTY_UPDATE(T, WHEN)                                                                       \
  "CREATE TRIGGER IF NOT EXISTS e2ee_dirty_" T "_update\n"                                                  \
  "AFTER UPDATE ON " T "\n" WHEN                                                                            \
  "BEGIN\n"                                                                                                 \
  "    INSERT INTO e2ee_dirty_rows (workspace_id, table_name, row_id)\n"                                    \
  "    SELECT OLD.workspace_id, '" T "', OLD.id\n"                                                          \
  "    WHERE NOT EXISTS (\n"                                                                                \
  "        SELECT 1 FROM e2ee_apply_guard g\n"                                                              \
  "        WHERE g.workspace_id = OLD.workspace_id AND g.table_name = '" T "' AND g.row_id = OLD.id\n"      \
  "    )\n"                                                                                                 \
  "    ON CONFLICT (workspace_id, table_name, row_id) DO UPDATE SET generation = generation + 1;\n"         \
  "    INSERT INTO e2ee_dirty_rows (workspace_id, table_name, row_id)\n"                                    \
  "    SELECT NEW.workspace_id, '" T "', NEW.id\n"                                                          \
  "    WHERE (NEW.workspace_id <> OLD.workspace_id OR NEW.id <> OLD.id)\n"                                  \
  "      AND NOT EXISTS (\n"                                                                                \
  "        SELECT 1 FROM e2ee_apply_guard g\n"                                                              \
  "        WHERE g.workspace_id = NEW.workspace_id AND g.table_name = '" T "' AND g.row_id = NEW.id\n"      \
  "    )\n"                                                                                                 \
  "    ON CONFLICT (workspace_id, table_name, row_id) DO UPDATE SET generation = generation + 1;\n"         \
  "END;\n\n"

#define BV_E2EE_DIRTY_DELETE(T)                                                                             \
  "CREATE TRIGGER IF NOT EXISTS e2ee_dirty_" T "_delete\n"                                                  \
  "AFTER DELETE ON " T "\n"                                                                                 \
  "WHEN NOT EXISTS (\n"                                                                                     \
  "    SELECT 1 FROM e2ee_apply_guard g\n"                                                                  \
  "    WHERE g.workspace_id = OLD.workspace_id AND g.table_name = '" T "' AND g.row_id = OLD.id\n"          \
  ")\n"                                                                                                     \
  "BEGIN\n"                                                                                                 \
  "    INSERT INTO e2ee_dirty_rows (workspace_id, table_name, row_id) VALUES (OLD.workspace_id, '" T        \
  "', OLD.id)\n"                                                                                            \
  "    ON CONFLICT (workspace_id, table_name, row_id) DO UPDATE SET generation = generation + 1;\n"         \
  "END;\n"

#define BV_E2EE_DIRTY_FAMILY(T) BV_E2EE_DIRTY_INSERT(T) BV_E2EE_DIRTY_UPDATE(T, "") BV_E2EE_DIRTY_DELETE(T)


// The workspace this device is bound to, NULL without a (valid) binding: read from the table that
// keeps the binding (`app_settings` in the scripts up to list position 85, `sync_state` after).
#define BV_BOUND_WORKSPACE_IN(TABLE)                                                                        \
  "(SELECT CASE WHEN json_valid(value_json) THEN json_extract(value_json, '$.workspace_id') END\n"          \
  "     FROM " TABLE " WHERE id = 'rezavoviv_workspace_binding')"
#define BV_BOUND_WORKSPACE BV_BOUND_WORKSPACE_IN("app_settings")

#define BV_WORKSPACE_STAMP_OF(T, BOUND)                                                                     \
  "CREATE TRIGGER IF NOT EXISTS e2ee_workspace_stamp_" T "\n"                                               \
  "AFTER INSERT ON " T "\n"                                                                                 \
  "WHEN NEW.workspace_id = ''\n"                                                                            \
  "BEGIN\n"                                                                                                 \
  "    UPDATE " T " SET workspace_id = coalesce(" BOUND ", '')\n"                                          \
  "    WHERE id = NEW.id AND workspace_id = '';\n"                                                          \
  "END;\n\n"
#define BV_WORKSPACE_STAMP(T) BV_WORKSPACE_STAMP_OF(T, BV_BOUND_WORKSPACE)

// Rows without a workspace take the bound one, then every row is queued, then every key
// the replica knows that has no local row any more; keys already queued stay as they are.
#define BV_DIRTY_BACKFILL(T)                                                                                \
  "UPDATE " T " SET workspace_id = " BV_BOUND_WORKSPACE "\n"                                                \
  "WHERE workspace_id = '' AND " BV_BOUND_WORKSPACE " IS NOT NULL;\n\n"                                    \
  "INSERT INTO e2ee_dirty_rows (workspace_id, table_name, row_id)\n"                                        \
  "SELECT workspace_id, '" T "', id FROM " T " WHERE true\n"                                                \
  "ON CONFLICT (workspace_id, table_name, row_id) DO NOTHING;\n\n"                                          \
  "INSERT INTO e2ee_dirty_rows (workspace_id, table_name, row_id)\n"                                        \
  "SELECT DISTINCT l.workspace_id, l.table_name, l.row_id FROM e2ee_local_state l\n"                        \
  "WHERE l.table_name = '" T "' AND l.field_name = '$row'\n"                                                \
  "  AND NOT EXISTS (SELECT 1 FROM " T " t WHERE t.workspace_id = l.workspace_id AND t.id = l.row_id)\n"   \
  "ON CONFLICT (workspace_id, table_name, row_id) DO NOTHING;\n"

#define BV_STAMPED_FAMILY(T) BV_WORKSPACE_STAMP(T) BV_E2EE_DIRTY_FAMILY(T) "\n" BV_DIRTY_BACKFILL(T)

#define BV_NO_GUARD(WORKSPACE, TABLE, ROW)                                                                  \
  "NOT EXISTS (SELECT 1 FROM e2ee_apply_guard g WHERE g.workspace_id = " WORKSPACE                          \
  " AND g.table_name = '" TABLE "' AND g.row_id = " ROW ")"

#define BV_NOW_EPOCH_MS "CAST((julianday('now') - 2440587.5) * 86400000 AS INTEGER)"
