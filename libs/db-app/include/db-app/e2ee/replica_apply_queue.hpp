#pragma once
// The apply's statements on the received-record queue `e2ee_replica_pending` and the shape of its
// transactions. The page has no cursor: it always starts at the head of the queue in (workspace id,
// record id) byte order and moves on only because handled entries are consumed, each by the
// (record id, generation) it was read with, so a version queued after the read stays queued.
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "db-app/e2ee/cooperative.hpp"
#include "db-app/e2ee/replica_error.hpp"
#include "db-app/e2ee/replica_storage.hpp"
#include "db-core/sqlite.hpp"

namespace db_app {

// The page statement's size, and the most ids one IN list binds (well below SQLite's 32,766
// parameters).
inline constexpr std::int64_t kReplicaPendingPageSize = 64;
inline constexpr std::size_t kReplicaInListBatch = 8'192;

struct ReplicaPendingRow {
  std::string id;
  std::string workspace_id;
  std::int64_t generation = 0;
  std::int64_t record_bytes = 0;  // id + workspace id + payload bytes + 256; 0 without a record
  bool witnessed = false;         // the witness holds the record's current payload hash
  bool changed = false;           // the record differs from what this device last applied or published
  bool operator==(const ReplicaPendingRow&) const = default;
};
struct ReplicaPendingKey {
  std::string record_id;
  std::int64_t generation = 0;
  bool operator==(const ReplicaPendingKey&) const = default;
};

// The first 64 entries of the workspaces (bound in ascending byte order) with sizes and flags; autocommit.
ReplicaResult<std::vector<ReplicaPendingRow>> replica_pending_page(db_core::Connection& conn,
                                                                   const std::set<std::string>& workspace_ids);
// Whether any entry of the workspaces is queued.
ReplicaResult<bool> replica_pending_exists(db_core::Connection& conn, const std::set<std::string>& workspace_ids);
// Deletes the entries whose generation is still the one given (no statement for none), one indexed
// delete each: a row-value IN list cannot use the primary key and would scan the whole queue. In the
// caller's transaction. The number of entries removed (a key whose entry was queued again or already
// removed counts none).
ReplicaResult<std::uint64_t> replica_pending_consume(db_core::Connection& conn,
                                                     const std::vector<ReplicaPendingKey>& keys);

// --- Transactions --------------------------------------------------------------------------------
// Rolls the open transaction back; Cancelled, or the rollback's error.
std::unexpected<ReplicaError> replica_rollback_cancelled(db_core::Connection& conn);
// The only way the apply commits: a cancel point before (rolling back) and after the commit (the
// commit then stays and Cancelled is still reported).
ReplicaResult<void> replica_commit_unless_cancelled(db_core::Connection& conn, const CooperativeContext& context);
// The consume in a BEGIN IMMEDIATE transaction of its own; nothing, no cancel point, for no keys.
// The number of entries removed.
ReplicaResult<std::uint64_t> replica_consume_in_transaction(db_core::Connection& conn, const std::vector<ReplicaPendingKey>& keys,
                                                   const CooperativeContext& context);
// Parks the records and consumes their entries in one transaction of its own; the number parked.
ReplicaResult<std::uint64_t> replica_park_in_transaction(db_core::Connection& conn,
                                                         const std::vector<ParkedRecord>& entries,
                                                         const CooperativeContext& context);
// Parks every entry of one row group that is too large to apply as "too_large", with the table name and
// an empty field name, in one transaction with `refused` (records of the row already refused under
// reasons of their own, parked first); the number parked.
ReplicaResult<std::uint64_t> replica_park_oversized_row(db_core::Connection& conn, std::string_view workspace_id,
                                                        std::string_view table, const std::vector<ReplicaPendingKey>& keys,
                                                        const CooperativeContext& context,
                                                        std::vector<ParkedRecord> refused = {});

}  // namespace db_app
