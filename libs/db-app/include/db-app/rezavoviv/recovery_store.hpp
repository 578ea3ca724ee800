#pragma once
// The store of the full-resync recovery state: the row "rezavoviv_full_resync_recovery_v1" of
// `sync_state`, next to the pending generation in "rezavoviv_full_resync_pending". Begin and swap
// open their own BEGIN IMMEDIATE transaction on the connection they are given; the reads open none
// and see whatever that connection sees (a caller's open transaction included).
#include <optional>
#include <string>
#include <string_view>

#include <e2ee/keys.hpp>

#include "db-app/rezavoviv/recovery.hpp"
#include "db-core/sqlite.hpp"

namespace db_app {

// The snapshot barrier: one protected field of this table and field, row id the generation.
inline constexpr std::string_view kRecoveryBarrierTable = "__corvane_rezavoviv_control";
inline constexpr std::string_view kRecoveryBarrierField = "$snapshot_barrier";

// The stored record, or none without a row; an unreadable or invalid one is "RezavOviv recovery state
// is invalid".
RezavovivResult<std::optional<RezavovivRecoveryState>> rezavoviv_recovery_state_load(db_core::Connection& conn);

// Creates the run's record at need_first_logout with a barrier sealed under the workspace key, or
// returns the stored record unchanged (whatever its phase) when it names the same generation, account,
// workspace and key id. The account id passes the workspace-ID rule and is stored trimmed; generation
// and workspace id are kept as passed. Fails with "RezavOviv recovery state changed unexpectedly" when
// the pending row does not hold the generation or the stored record names another run; writes neither
// the pending row nor `e2ee_records`.
RezavovivResult<RezavovivRecoveryState> rezavoviv_recovery_state_begin(db_core::Connection& conn,
                                                                       std::string_view generation,
                                                                       std::string_view account_user_id,
                                                                       std::string_view workspace_id,
                                                                       const e2ee::WorkspaceKey& key);

// Moves the stored phase from `expected` to `next` by compare-and-swap on the exact stored text: false,
// writing nothing, when there is no record, it names another generation or phase, or the pending row
// no longer holds the generation.
RezavovivResult<bool> rezavoviv_recovery_state_swap(db_core::Connection& conn, std::string_view generation,
                                                    RezavovivRecoveryPhase expected, RezavovivRecoveryPhase next);

// Checks the record's barrier under the workspace key: the record's version and key id, the payload's
// hash, and the opened field (table, row id, field, revision 1, not deleted, and a value of exactly
// `generation`, `nonce` and `protocol_version` 1). Failure: "RezavOviv recovery state is invalid".
RezavovivResult<void> rezavoviv_recovery_barrier_verify(const RezavovivRecoveryState& state,
                                                        const e2ee::WorkspaceKey& key);
// After the check, whether the barrier row is in `e2ee_records` with the record's workspace id and
// payload byte for byte.
RezavovivResult<bool> rezavoviv_recovery_barrier_read(db_core::Connection& conn, const RezavovivRecoveryState& state,
                                                      const e2ee::WorkspaceKey& key);

// Whether `e2ee_records` holds no row at all (barrier rows count).
RezavovivResult<bool> rezavoviv_replica_is_empty(db_core::Connection& conn);

// The pending generation, or none without a row; a value that is not one JSON string is "RezavOviv
// workspace projection is invalid".
RezavovivResult<std::optional<std::string>> rezavoviv_resync_pending_load(db_core::Connection& conn);

}  // namespace db_app
