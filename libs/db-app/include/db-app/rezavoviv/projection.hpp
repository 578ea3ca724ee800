#pragma once
// Making `workspaces` and `workspace_memberships` a copy of the account's latest workspace projection,
// in two steps of one BEGIN IMMEDIATE transaction each (on the connection given; a savepoint when the
// caller already holds a transaction):
//   1. rezavoviv_projection_evict_lost queues in `rezavoviv_session_evictions` every session of a
//      workspace the account had a live membership of and the projection no longer lists;
//   2. rezavoviv_projection_replace refills both tables with the projection's rows, withdraws the
//      queued evictions of every listed workspace and settles the full-resync pending marker.
// A projection is checked with validate_workspace_projection before any transaction begins. Every
// loop is a keyset page of 128 rows; the signal is tested around every page and statement, and a
// cancellation ("RezavOviv workspace projection was cancelled") rolls the running step back.
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "db-app/e2ee/cooperative.hpp"
#include "db-app/rezavoviv/recovery.hpp"
#include "db-core/sqlite.hpp"

namespace db_app {

// What step 1 found: entry ids without a live membership before, and live memberships' workspaces
// the projection no longer lists; each list ascending, each id once.
struct RezavovivWorkspaceChange {
  std::vector<std::string> gained;
  std::vector<std::string> lost;

  bool operator==(const RezavovivWorkspaceChange&) const = default;
};

enum class RezavovivProjectionTable { workspace_memberships, workspaces };

RezavovivResult<RezavovivWorkspaceChange> rezavoviv_projection_evict_lost(
    db_core::Connection& conn, const RezavovivWorkspaceProjection& projection, const CancelSignal& cancel);

// The marker is the stored recovery state's generation (the state must belong to the projection's
// account and personal workspace), else a new UUID when `create_pending_marker` is set, else none;
// it is upserted as a JSON string into "rezavoviv_full_resync_pending" and returned.
RezavovivResult<std::optional<std::string>> rezavoviv_projection_replace(db_core::Connection& conn,
                                                                         const RezavovivWorkspaceProjection& projection,
                                                                         const CancelSignal& cancel,
                                                                         bool create_pending_marker);

// The steps inside those transactions.
RezavovivResult<std::set<std::string>> rezavoviv_membership_workspaces_load(db_core::Connection& conn,
                                                                            std::string_view account_user_id,
                                                                            const CancelSignal& cancel);
RezavovivResult<void> rezavoviv_session_evictions_enqueue(db_core::Connection& conn, std::string_view workspace_id,
                                                          const CancelSignal& cancel);
RezavovivResult<void> rezavoviv_projection_table_clear(db_core::Connection& conn, RezavovivProjectionTable table,
                                                       const CancelSignal& cancel);
RezavovivResult<void> rezavoviv_session_evictions_cancel(db_core::Connection& conn, std::string_view workspace_id,
                                                         const CancelSignal& cancel);

}  // namespace db_app
