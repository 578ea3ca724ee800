#pragma once
// The write filter of the synchronised records table: only rows of workspaces the account may write to
// (those listed in rezavoviv_writable_workspaces) are captured and received. The full-resync recovery
// installs it on an empty replica after starting sync, then records which filter version is in place.
#include <string_view>

#include "async/core.hpp"
#include "db-core/db.hpp"
#include "db-core/rezavoviv/ops/schema.hpp"
#include "db-core/rezavoviv/state.hpp"

namespace db_core::rezavoviv_ops {

inline constexpr std::string_view kWriteFilterTable = kEncryptedReplicaTable;
inline constexpr std::string_view kWriteFilterExpression =
    "workspace_id IN (SELECT allowed_workspace_id FROM rezavoviv_writable_workspaces)";
inline constexpr std::string_view kWriteFilterVersion = "writable-workspaces-v1";

// "SELECT rezavoviv_set_filter(?, ?)" on the dedicated sync connection (the table must be under sync).
async::Task<Result<void>> rezavoviv_install_write_filter(Db db);
// The sync_state row "rezavoviv_write_filter_version" (the application schema's back-end table) set to the JSON string of the version.
async::Task<Result<void>> rezavoviv_record_write_filter_version(Db db);

}  // namespace db_core::rezavoviv_ops
