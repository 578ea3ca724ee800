#pragma once
// Witness publication: drains one workspace's witness upload queue (`e2ee_witness_pending`), the
// local record versions the witness has not acknowledged yet, in batches of at most 16 records and
// 48 MiB. Each batch is read in one read transaction, each record checked against its key ring before
// it is sent (hash, opened, table, revision, writer id), the batch published in one request, the reply
// checked (a log that went back is a rollback), and every published version then recorded in the local
// witness tables in a BEGIN IMMEDIATE transaction of its own, which takes it off the queue. Nothing is
// written before the service acknowledged the batch; a batch acknowledged but not recorded stays queued
// and is sent again later.
//
// A queued version that fails its check (its ciphertext gone, another hash, another field, a key the
// ring lacks) is skipped for the call, counted, logged with its record id only ("E2EE witness
// publication skipped a pending version") and stays queued; the rest publish. Left at the head of the
// queue, it would otherwise fail every publication of the workspace.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <async/task.hpp>
#include <db-app/e2ee/replica_error.hpp>
#include <db-core/db.hpp>
#include <db-core/sqlite.hpp>
#include <e2ee/keys.hpp>

#include "db-sync/witness/client.hpp"
#include "db-sync/witness/error.hpp"

namespace db_sync {

inline constexpr std::int64_t kWitnessPublishBatchRecords = 16;
inline constexpr std::uint64_t kWitnessPublishBatchBytes = 48ull * 1024 * 1024;
// Counted for each record on top of its payload, record id and payload hash.
inline constexpr std::uint64_t kWitnessPublishRecordAllowance = 256;
// More versions than this skipped in one call end the call (their ids are bound into the batch read).
inline constexpr std::size_t kWitnessPublishMaxSkipped = 4096;

// One queued version, as `e2ee_local_state_resolved` holds it.
struct PendingWitnessRecord {
  std::string record_id;
  std::string workspace_id;
  std::string writer_id;
  std::string payload_hash;
  std::string payload;  // the sealed envelope; empty when no stored ciphertext has the hash
  std::int64_t revision = 0;
};

struct PublishBatch {
  std::vector<PendingWitnessRecord> records;  // checked, in ascending record id order
  std::vector<std::string> unverified;        // record ids that failed their check
};

// The workspace's stored read position (0 without a row); RollbackDetected for a negative one.
db_app::ReplicaResult<std::uint64_t> witness_last_sequence(db_core::Connection& conn, std::string_view workspace_id);

// The next batch of the workspace's queue, `skipped` left out: at most `record_limit` records and
// `byte_limit` bytes (each record its payload, id and hash plus 256). A first record over `byte_limit`
// by itself fails with UploadBatchTooLarge. Queued rows without a local state row of the workspace are
// never chosen.
db_app::ReplicaResult<PublishBatch> witness_load_publish_batch(db_core::Connection& conn,
                                                               const e2ee::WorkspaceKeyRing& ring,
                                                               std::string_view workspace_id,
                                                               const std::vector<std::string>& skipped,
                                                               const db_app::CancelCheck& cancel,
                                                               std::int64_t record_limit, std::uint64_t byte_limit);

// Records each published version (sequence 0) in its own BEGIN IMMEDIATE transaction; the versions
// committed before a failure stay recorded.
db_app::ReplicaResult<void> witness_record_publication(db_core::Connection& conn,
                                                       const std::vector<PendingWitnessRecord>& records,
                                                       const db_app::CancelCheck& cancel);

struct WitnessPublishOutcome {
  std::uint64_t batches = 0;
  std::uint64_t published_events = 0;
  std::uint64_t skipped_unverified = 0;  // queued versions that failed their check, left queued
};

// Publishes the workspace's queue until it yields nothing more. `initialize` asks the service to
// initialize the log with the first request ("E2EE freshness initialization requires established
// encrypted state" when there is nothing to publish). Logs "E2EE witness publication progress" (info,
// `db_sync::witness`) every 30 s and at the end, unless nothing was published within 30 s.
// `on_batch`, when given, is called after each batch is recorded with the versions published so far.
async::Task<WitnessResult<WitnessPublishOutcome>> witness_publish_batches(
    const WitnessClient& client, db_core::Db db, const e2ee::WorkspaceKeyRing& ring, CancelSignal cancel,
    bool initialize, std::function<void(std::uint64_t published)> on_batch = {});

}  // namespace db_sync
