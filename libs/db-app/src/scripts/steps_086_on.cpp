// Migration scripts, list positions 86 on.
#include "scripts/capture_triggers.hpp"
#include "scripts/steps.hpp"

namespace db_app::scripts {
namespace {

#define BV_SYNC_STATE_IDS                                                                                   \
  "'rezavoviv_workspace_binding', 'rezavoviv_full_resync_pending', 'rezavoviv_full_resync_recovery_v1',\n"  \
  "             'rezavoviv_full_resync_reset_applied', 'rezavoviv_full_resync_receive_only_reset_applied',\n"  \
  "             'rezavoviv_write_filter_version'"

#define BV_KEPT_WORKSPACE_STAMP(T)                                                                          \
  "DROP TRIGGER IF EXISTS e2ee_workspace_stamp_" T ";\n" BV_WORKSPACE_STAMP_OF(T, BV_BOUND_WORKSPACE_IN("sync_state"))

// Sync's binding and recovery rows leave `app_settings`, which page SQL may write, for a table of the
// back end's own (db-app/rezavoviv/sync_state.hpp); so do the recovery rows saved on each library
// connection. The stamp triggers then read the binding from there.
constexpr std::string_view sync_state_sql =
    "CREATE TABLE sync_state (\n"
    "    id TEXT PRIMARY KEY NOT NULL,\n"
    "    value_json TEXT NOT NULL DEFAULT 'null',\n"
    "    updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))\n"
    ") STRICT;\n\n"
    "INSERT INTO sync_state (id, value_json, updated_at)\n"
    "SELECT id, value_json, updated_at FROM app_settings\n"
    "WHERE id IN (" BV_SYNC_STATE_IDS ");\n\n"
    "DELETE FROM app_settings\n"
    "WHERE id IN (" BV_SYNC_STATE_IDS ");\n\n"
    "INSERT INTO sync_state (id, value_json)\n"
    "SELECT 'local_library_recovery:' || account_user_id, recovery_settings FROM local_library_connections\n"
    "WHERE recovery_settings <> '{}';\n\n"
    "UPDATE local_library_connections SET recovery_settings = '{}' WHERE recovery_settings <> '{}';\n\n"
    BV_KEPT_WORKSPACE_STAMP("tags") BV_KEPT_WORKSPACE_STAMP("session_tags") BV_KEPT_WORKSPACE_STAMP("folders")
        BV_KEPT_WORKSPACE_STAMP("daily_notes");

#undef BV_KEPT_WORKSPACE_STAMP
#undef BV_SYNC_STATE_IDS

}  // namespace

const std::vector<db_migrate::MigrationStep>& steps_086_on() {
  static const std::vector<db_migrate::MigrationStep> steps{
      {"20260920120000_sync_state", sync_state_sql, std::nullopt},
  };
  return steps;
}

}  // namespace db_app::scripts
