#pragma once
// Applying received encrypted records: the records other devices wrote into `e2ee_records` (queued
// by the schema's triggers in `e2ee_replica_pending`) become rows of the plain replicated tables
// again. One page takes at most 64 queue entries, opens each record under its workspace's key ring,
// groups the records by row and applies each row in a BEGIN IMMEDIATE transaction of its own: the
// row's existence from its "$row" record, every field decided between the received and the local
// value (concurrent edits by edit time and writer id, the loser kept in `e2ee_field_conflicts`, note
// bodies merged block by block), transcript words reassembled from their chunks, and received
// session deletions reconciled. Records this build cannot apply are parked in `e2ee_parked_records`;
// versions it must not apply yet stay queued. Nothing is kept in memory between calls.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <e2ee/keys.hpp>
#include <nlohmann/json.hpp>

#include "db-app/e2ee/cooperative.hpp"
#include "db-app/e2ee/replica_encrypt.hpp"
#include "db-app/e2ee/replica_error.hpp"
#include "db-app/e2ee/replica_storage.hpp"
#include "db-core/sqlite.hpp"

namespace db_app {

// One row of the view `e2ee_local_state_resolved`: what this device last applied or published of a
// field, with the payload it names (empty when neither replica nor archive holds it).
using ReplicaLocalState = LocalStateRecord;

// One opened received record with what the loader adds.
struct FieldRecord {
  std::optional<std::uint64_t> edited_at_ms;
  std::string key_id;  // of the ring key that opened it
  std::string table_name;
  std::string row_id;
  std::string field_name;
  std::string writer_id;
  nlohmann::json value;
  std::uint64_t revision = 0;
  bool deleted = false;
  std::string record_id;     // the `e2ee_records` row it was loaded from
  std::string workspace_id;  // of that row
  std::string payload_hash;  // of the stored payload text
  std::string payload;       // the stored payload text, unchanged
};

struct ReplicaApplyOutcome {
  std::uint64_t applied_fields = 0;            // versions recorded as applied (markers, fields, chunk columns)
  std::uint64_t skipped_local_changes = 0;     // received versions left queued (local side wins, row not ready)
  std::uint64_t incomplete_chunk_columns = 0;  // chunk columns left queued for missing chunks
  std::uint64_t rejected_rollbacks = 0;        // received versions older than the local one (local restored)
  std::uint64_t rejected_unwitnessed = 0;      // changed records consumed unapplied for lack of a witness
  std::uint64_t parked_records = 0;            // entries written to `e2ee_parked_records`
  std::uint64_t recorded_conflicts = 0;        // new rows of `e2ee_field_conflicts`
  std::uint64_t merged_values = 0;             // merged note bodies written instead of the received value
  std::uint64_t skipped_inactive_routes = 0;   // row groups left queued: their local library is not active
  std::uint64_t consumed_entries = 0;          // queue entries removed (applied, already current or refused)
  std::uint64_t repaired_witness_records = 0;  // by the run's witness repair page (0 from the page)
  bool remaining_witness_repairs = false;      // the run's witness repair page left work
  bool remaining = false;                      // more queued work is left for these workspaces
  bool operator==(const ReplicaApplyOutcome&) const = default;
};

// The limits of one run's page.
inline constexpr std::uint64_t kReplicaApplyRowGroups = 16;
inline constexpr std::uint64_t kReplicaApplyBytes = 16'777'216;

// One bounded page (at most 64 queue entries, `max_row_groups` row groups, `max_bytes` of loaded
// records). Synchronous on `conn` (autocommit reads, one BEGIN IMMEDIATE transaction per write);
// `yield` runs between row groups. Every cancel point is one `context.checkpoint()`: a set signal
// rolls the open transaction back and fails with Cancelled; what committed before stays committed.
// An empty key-ring map or a zero limit returns an all-zero outcome without touching the database.
// Call it outside any transaction on `conn`.
ReplicaResult<ReplicaApplyOutcome> replica_apply_page(db_core::Connection& conn, const WorkspaceKeyRings& rings,
                                                      const CooperativeContext& context, bool require_witness,
                                                      std::uint64_t max_row_groups, std::uint64_t max_bytes,
                                                      const CooperativeYield& yield = {});

// What the witness repair page reports to the run: records repaired, and whether repair work is left.
struct ReplicaRepairStep {
  std::uint64_t repaired = 0;
  bool more_pending = false;
};
// The witness repair page the run calls first (64 records, 16 MiB, missing records restored); empty:
// the run repairs nothing.
using ReplicaRepairPage = std::function<ReplicaResult<ReplicaRepairStep>()>;

// The reconciliation pass: the repair page first when one is given, then one page that applies only
// witnessed versions, with the fixed limits above. `remaining` is the page's or the repair's.
ReplicaResult<ReplicaApplyOutcome> replica_apply_run(db_core::Connection& conn, const WorkspaceKeyRings& rings,
                                                     const CooperativeContext& context,
                                                     const ReplicaRepairPage& repair_first = {},
                                                     const CooperativeYield& yield = {});

}  // namespace db_app
