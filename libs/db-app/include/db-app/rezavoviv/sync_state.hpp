#pragma once
// Sync's own state in the application database: the workspace binding, the full-resync recovery rows
// and the write filter's version, in the table `sync_state` (id, value_json, updated_at: the shape of
// `app_settings`), and the recovery rows saved for each library connection that is not active. Only
// the back end writes it (the front end's SQL policy refuses writes to it); the page may read it.
//
// The migration that makes the table (list position 86) moves these rows out of `app_settings`, which
// page SQL may write, and the saved rows out of `local_library_connections.recovery_settings`, once;
// the schema's stamp triggers read the binding from here from then on. Nothing reads those old places
// afterwards.
#include <array>
#include <string_view>

namespace db_app {

inline constexpr std::array<std::string_view, 6> kSyncStateIds = {
    "rezavoviv_workspace_binding",      "rezavoviv_full_resync_pending",
    "rezavoviv_full_resync_recovery_v1", "rezavoviv_full_resync_reset_applied",
    "rezavoviv_full_resync_receive_only_reset_applied", "rezavoviv_write_filter_version"};

// The id prefix of a connection's saved recovery rows: "local_library_recovery:<account user id>", its
// value a JSON object of the saved rows' texts by id (local_library_switch).
inline constexpr std::string_view kSavedRecoveryPrefix = "local_library_recovery:";

}  // namespace db_app
