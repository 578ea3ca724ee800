#pragma once
// What the account's sync configuration asks before it decides on a full resync, and how it marks
// one: whether the sync extension's write filter is current for the account's personal workspace (the
// version marker and the writable list; the filter on every enabled synced table), the rewrite of the
// writable list, and the settling of the pending full-resync generation. Synchronous on the connection
// given; the writes are one BEGIN IMMEDIATE transaction each.
#include <span>
#include <string>
#include <string_view>

#include "db-app/rezavoviv/state_error.hpp"
#include "db-core/rezavoviv/ops/write_filter.hpp"
#include "db-core/sqlite.hpp"
#include "rezavoviv/table_spec.hpp"

namespace db_app {

// The filter every filtered synced table carries and the version its installation records (the sync
// operations' own), under this `sync_state` id.
inline constexpr std::string_view kRezavovivWriteFilter = db_core::rezavoviv_ops::kWriteFilterExpression;
inline constexpr std::string_view kRezavovivWriteFilterVersion = db_core::rezavoviv_ops::kWriteFilterVersion;
inline constexpr std::string_view kRezavovivWriteFilterVersionKey = "rezavoviv_write_filter_version";

// True when "rezavoviv_write_filter_version" holds the JSON string "writable-workspaces-v1" and
// `rezavoviv_writable_workspaces` holds exactly the (trimmed) workspace id, byte for byte. A missing,
// undecodable or older marker is false, not an error. "workspace ID is invalid" before any read.
RezavovivResult<bool> rezavoviv_writable_list_current(db_core::Connection& conn, std::string_view workspace_id);

// True when every enabled entry of `tables` carries the filter in the extension's
// `rezavoviv_table_settings` (table names without case); false when that table does not exist yet.
std::expected<bool, db_core::Error> rezavoviv_write_filter_installed(db_core::Connection& conn,
                                                                     std::span<const rezavoviv::RezavovivTableSpec> tables);

// The writable list made exactly the (trimmed) workspace id; a failure keeps the rows it had.
RezavovivResult<void> rezavoviv_writable_workspaces_replace(db_core::Connection& conn, std::string_view workspace_id);

// Settles the pending generation in one BEGIN IMMEDIATE: the database must belong to the account; a
// stored recovery state must be this account's and workspace's (and a pending marker must name its
// generation); else a pending marker's generation; else both reset keys are deleted and a new UUID
// taken. The generation is then upserted as the JSON string of "rezavoviv_full_resync_pending" and
// returned. "workspace ID is invalid" (account), "RezavOviv recovery state is invalid" (blank
// workspace, undecodable state or marker), "RezavOviv recovery state changed unexpectedly".
RezavovivResult<std::string> rezavoviv_full_resync_mark_pending(db_core::Connection& conn,
                                                                std::string_view account_user_id,
                                                                std::string_view workspace_id);

}  // namespace db_app
