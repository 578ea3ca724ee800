#pragma once
// The witness repair page: brings the replica (`e2ee_records`) back, a page at a time, to the record
// versions this device's copy of the witness log acknowledged. Every change of a replica or witness
// row queues the record in `e2ee_witness_repair_pending`; one call reads up to 128 queued entries of
// the workspaces, removes those whose replica agrees with the witness, and writes the witnessed
// ciphertext back for those that disagree (missing, stale or rolled back), one BEGIN IMMEDIATE
// transaction per record, each verified first (`witness_payload_verify`).
//
// A record needs repair when the witness knows it in the entry's workspace and the replica lacks it
// (with `restore_missing_records`), keeps it in another workspace, or holds a payload whose recorded
// hash is not the witnessed one, unless the local state holds that replica payload as this device's
// own version newer than the witness (still waiting for its upload).
//
// Targets this call cannot restore are skipped, counted and left queued while the rest of the page is
// repaired: one larger than `byte_limit` by itself, and one whose witnessed payload neither the
// replica nor the archive holds. The first skip of a run is logged as a warning. A record the
// replica keeps in another workspace than the witness stays an error (RollbackDetected): it is what
// tampering looks like, and the page never moves a record between workspaces.
#include <cstdint>
#include <string>
#include <vector>

#include "db-app/e2ee/cooperative.hpp"
#include "db-app/e2ee/replica_encrypt.hpp"
#include "db-app/e2ee/replica_error.hpp"
#include "db-core/sqlite.hpp"

namespace db_app {

// The limits every caller passes, and the number of queue entries one page reads.
inline constexpr std::int64_t kWitnessRepairRowLimit = 64;
inline constexpr std::uint64_t kWitnessRepairByteLimit = 16 * 1024 * 1024;
inline constexpr std::int64_t kWitnessRepairPageEntries = 128;
// Added to each record's texts when its size is counted against the byte limit.
inline constexpr std::int64_t kWitnessRepairRecordOverhead = 256;

struct WitnessRepairPageResult {
  std::uint64_t repaired = 0;  // replica rows inserted or changed
  std::uint64_t settled = 0;   // queue entries removed because the replica already agreed with the witness
  // Queued repair work remains that a further call can do (the queue's answer, except that entries
  // this call skipped are not work another call can do).
  bool more_pending = false;
  std::uint64_t skipped_too_large = 0;   // targets over `byte_limit` by themselves
  std::uint64_t skipped_unresolved = 0;  // targets whose witnessed payload is held nowhere
};

// One witnessed version to write back, as the page loaded it.
struct WitnessRepairRecord {
  std::string workspace_id;
  std::string record_id;
  std::int64_t revision = 0;
  std::string writer_id;
  std::string payload_hash;
  std::string payload;
  std::int64_t sequence = 0;
  std::int64_t generation = 0;  // of the queue entry when the page read it
};

// What a caller's run of several pages keeps, so that skipped targets are warned about once per run.
struct WitnessRepairRun {
  bool warned = false;
};

// One page for the workspaces of `workspace_key_rings` (its keys). Opens its own transactions: pass a
// connection outside any. No workspaces, `row_limit` <= 0 or `byte_limit` 0: only the queue's answer.
// Cancelled at the context's checkpoints (an open transaction rolled back first); committed work
// (backfilled hashes, removed entries, restored records) stays on any failure.
ReplicaResult<WitnessRepairPageResult> witness_repair_page(db_core::Connection& conn,
                                                           const WorkspaceKeyRings& workspace_key_rings,
                                                           std::int64_t row_limit, std::uint64_t byte_limit,
                                                           bool restore_missing_records,
                                                           const CooperativeContext& context,
                                                           WitnessRepairRun* run = nullptr);

// Verifies each record and writes it back in its own BEGIN IMMEDIATE transaction, after re-reading the
// witness under the write lock (a witness that moved meanwhile: nothing written, the entry consumed by
// its generation); records its hash, removes its queue entry and prunes its archive. The number of
// replica rows inserted or changed. InvalidRow for a workspace without a key ring; RollbackDetected for
// a record the replica keeps in another workspace.
ReplicaResult<std::uint64_t> witness_records_restore(db_core::Connection& conn,
                                                     const std::vector<WitnessRepairRecord>& records,
                                                     const WorkspaceKeyRings& workspace_key_rings,
                                                     const CooperativeContext& context);

}  // namespace db_app
