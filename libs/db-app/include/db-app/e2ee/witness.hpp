#pragma once
// This device's copy of the freshness witness log: the read position per workspace
// (`e2ee_witness_state`), the newest witnessed version per record (`e2ee_witness_records`), and the
// repair queue that every change of a replica or witness row fills (`e2ee_witness_repair_pending`).
// Versions are ordered by (revision, writer_id, payload_hash, sequence), texts in byte order.
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "db-app/e2ee/replica_error.hpp"
#include "db-core/sqlite.hpp"

namespace db_app {

struct WitnessRecord {
  std::string workspace_id;
  std::string record_id;
  std::string writer_id;
  std::string payload_hash;
  std::string payload;  // the sealed payload as the log holds it
  std::int64_t revision = 0;
  std::int64_t sequence = 0;  // 0 for a version this device has just published
};

// True when this device holds any local replica state for the workspace.
ReplicaResult<bool> witness_local_state_any(db_core::Connection& conn, std::string_view workspace_id);
// Moves the workspace's read position to `sequence`: InvalidRow above 2^63 - 1, RollbackDetected (and
// nothing written) below the stored position; an equal one only refreshes `updated_at`.
ReplicaResult<void> witness_sequence_upsert(db_core::Connection& conn, std::string_view workspace_id,
                                            std::uint64_t sequence);
// Retains the ciphertext, stores the version when it is newer than the stored one (the sequence never
// goes down), refreshes the upload queue and prunes the archive. RollbackDetected (nothing written) for
// an empty text or a payload whose hash is not `payload_hash`. Callers run it in a BEGIN IMMEDIATE
// transaction per record.
ReplicaResult<void> witness_record_upsert(db_core::Connection& conn, const WitnessRecord& record);

// Whether a queued repair of the workspaces has a witness row in the same workspace (and, unless
// `restore_missing_records`, a replica row too). Cancelled when the check is true before or after
// the query; false without a query for no workspaces.
ReplicaResult<bool> witness_repair_pending_any(db_core::Connection& conn, const std::set<std::string>& workspace_ids,
                                               bool restore_missing_records, const CancelCheck& cancel);
struct RepairEntry {
  std::string record_id;
  std::int64_t generation = 0;  // as the caller read it
};
// Deletes the entries whose generation is still the one given; the number deleted (0, no statement,
// for an empty list).
ReplicaResult<std::uint64_t> witness_repair_consume(db_core::Connection& conn, const std::vector<RepairEntry>& entries);

}  // namespace db_app
