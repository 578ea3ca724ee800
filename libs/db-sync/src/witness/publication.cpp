#include "db-sync/witness/publication.hpp"

#include <algorithm>

#include <async/clock.hpp>
#include <base/log.hpp>
#include <base/saturating.hpp>
#include <db-app/e2ee/witness.hpp>
#include <db-app/e2ee/witness_check.hpp>

#include "db-sync/witness/request.hpp"
#include "witness_log.hpp"

namespace db_sync {

using db_app::ReplicaError;
using db_app::ReplicaResult;

namespace {

using detail::kWitnessLogTarget;
using detail::kWitnessProgressInterval;
constexpr std::size_t kMaxEventPayloadBytes = 16 * 1024 * 1024;

template <class T>
std::unexpected<ReplicaError> db_fail(const std::expected<T, db_core::Error>& result) {
  return std::unexpected(ReplicaError(result.error()));
}

std::unexpected<ReplicaError> fail(ReplicaError::Kind kind) { return db_app::replica_fail(kind); }

std::uint64_t record_size(const PendingWitnessRecord& record) {
  return base::saturating_add(base::saturating_add(record.payload.size(), record.record_id.size()),
                        base::saturating_add(record.payload_hash.size(), kWitnessPublishRecordAllowance));
}

std::string placeholders(std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += i ? ", ?" : "?";
  return out;
}

struct Candidate {
  std::string record_id;
  std::int64_t size = 0;
};

ReplicaResult<std::vector<Candidate>> select_candidates(db_core::Connection& conn, std::string_view workspace_id,
                                                        const std::vector<std::string>& skipped,
                                                        std::int64_t record_limit) {
  std::string sql =
      "SELECT pending.record_id, LENGTH(CAST(COALESCE(local.payload, '') AS BLOB)) + "
      "LENGTH(CAST(local.record_id AS BLOB)) + LENGTH(CAST(local.payload_hash AS BLOB)) + ? "
      "FROM e2ee_witness_pending AS pending INDEXED BY idx_e2ee_witness_pending_workspace_record "
      "CROSS JOIN e2ee_local_state_resolved AS local "
      "ON local.record_id = pending.record_id AND local.workspace_id = pending.workspace_id "
      "WHERE pending.workspace_id = ?";
  if (!skipped.empty()) sql += " AND pending.record_id NOT IN (" + placeholders(skipped.size()) + ")";
  sql += " ORDER BY pending.record_id LIMIT ?";
  auto stmt = skipped.empty() ? conn.prepare_cached(sql) : conn.prepare(sql);
  if (!stmt) return db_fail(stmt);
  int index = 0;
  std::expected<void, db_core::Error> bound = stmt->bind_int64(++index, kWitnessPublishRecordAllowance);
  if (bound) bound = stmt->bind_text(++index, workspace_id);
  for (const auto& id : skipped)
    if (bound) bound = stmt->bind_text(++index, id);
  if (bound) bound = stmt->bind_int64(++index, record_limit);
  if (!bound) return db_fail(bound);
  std::vector<Candidate> candidates;
  while (true) {
    auto row = stmt->step();
    if (!row) return db_fail(row);
    if (!*row) break;
    candidates.push_back({stmt->column_text(0), stmt->column_int64(1)});
  }
  return candidates;
}

ReplicaResult<std::vector<PendingWitnessRecord>> fetch_chosen(db_core::Connection& conn, std::string_view workspace_id,
                                                              const std::vector<std::string>& chosen) {
  auto stmt = conn.prepare(
      "SELECT record_id, workspace_id, writer_id, payload_hash, COALESCE(payload, ''), revision "
      "FROM e2ee_local_state_resolved WHERE workspace_id = ? AND record_id IN (" +
      placeholders(chosen.size()) + ") ORDER BY record_id");
  if (!stmt) return db_fail(stmt);
  int index = 0;
  std::expected<void, db_core::Error> bound = stmt->bind_text(++index, workspace_id);
  for (const auto& id : chosen)
    if (bound) bound = stmt->bind_text(++index, id);
  if (!bound) return db_fail(bound);
  std::vector<PendingWitnessRecord> rows;
  while (true) {
    auto row = stmt->step();
    if (!row) return db_fail(row);
    if (!*row) break;
    rows.push_back({stmt->column_text(0), stmt->column_text(1), stmt->column_text(2), stmt->column_text(3),
                    stmt->column_text(4), stmt->column_int64(5)});
  }
  return rows;
}

// Rolls the read transaction back and passes the error on.
std::unexpected<ReplicaError> abandon(db_core::Connection& conn, ReplicaError error) {
  (void)conn.rollback();
  return std::unexpected(std::move(error));
}

// A failed check that the record itself causes (and that skipping it mends): not a database failure or
// a cancellation.
bool skippable(const ReplicaError& error) {
  return error.kind() == ReplicaError::Kind::RollbackDetected || error.kind() == ReplicaError::Kind::Crypto;
}

void log_progress(bool complete, std::uint64_t batches, std::uint64_t events, async::TimePoint start) {
  base::log::info(kWitnessLogTarget, "E2EE witness publication progress",
                  {{"complete", complete}, {"batches", batches}, {"published_events", events},
                   {"elapsed_ms", detail::witness_elapsed_ms(start)}});
}

}  // namespace

ReplicaResult<std::uint64_t> witness_last_sequence(db_core::Connection& conn, std::string_view workspace_id) {
  auto stmt = conn.prepare_cached("SELECT last_sequence FROM e2ee_witness_state WHERE workspace_id = ?");
  if (!stmt) return db_fail(stmt);
  if (auto r = stmt->bind_text(1, workspace_id); !r) return db_fail(r);
  auto row = stmt->step();
  if (!row) return db_fail(row);
  if (!*row) return 0;
  const auto value = stmt->column_int64(0);
  if (value < 0) return fail(ReplicaError::Kind::RollbackDetected);
  return static_cast<std::uint64_t>(value);
}

ReplicaResult<PublishBatch> witness_load_publish_batch(db_core::Connection& conn, const e2ee::WorkspaceKeyRing& ring,
                                                       std::string_view workspace_id,
                                                       const std::vector<std::string>& skipped,
                                                       const db_app::CancelCheck& cancel, std::int64_t record_limit,
                                                       std::uint64_t byte_limit) {
  if (db_app::is_cancelled(cancel)) return fail(ReplicaError::Kind::Cancelled);
  if (auto r = conn.begin("BEGIN"); !r) return db_fail(r);
  auto candidates = select_candidates(conn, workspace_id, skipped, record_limit);
  if (!candidates) return abandon(conn, candidates.error());
  if (db_app::is_cancelled(cancel)) return abandon(conn, ReplicaError::of(ReplicaError::Kind::Cancelled));
  if (candidates->empty()) {
    if (auto r = conn.commit(); !r) return abandon(conn, r.error());
    return PublishBatch{};
  }
  std::vector<std::string> chosen;
  std::uint64_t total = 0;
  for (const auto& candidate : *candidates) {
    if (candidate.size < 0) return abandon(conn, ReplicaError::of(ReplicaError::Kind::InvalidRow));
    const auto next = base::saturating_add(total, static_cast<std::uint64_t>(candidate.size));
    if (next > byte_limit) {
      if (chosen.empty()) return abandon(conn, ReplicaError::of(ReplicaError::Kind::UploadBatchTooLarge));
      break;  // the rest wait for a later batch
    }
    total = next;
    chosen.push_back(candidate.record_id);
  }
  auto rows = fetch_chosen(conn, workspace_id, chosen);
  if (!rows) return abandon(conn, rows.error());
  if (db_app::is_cancelled(cancel)) return abandon(conn, ReplicaError::of(ReplicaError::Kind::Cancelled));
  const bool same_records = rows->size() == chosen.size() &&
                            std::equal(rows->begin(), rows->end(), chosen.begin(),
                                       [](const PendingWitnessRecord& row, const std::string& id) { return row.record_id == id; });
  if (!same_records) return abandon(conn, ReplicaError::of(ReplicaError::Kind::InvalidRow));
  if (auto r = conn.commit(); !r) return abandon(conn, r.error());

  std::uint64_t fetched_total = 0;
  for (const auto& row : *rows) fetched_total = base::saturating_add(fetched_total, record_size(row));
  if (fetched_total > byte_limit) return fail(ReplicaError::Kind::UploadBatchTooLarge);
  PublishBatch batch;
  for (auto& row : *rows) {
    if (db_app::is_cancelled(cancel)) return fail(ReplicaError::Kind::Cancelled);
    if (auto checked = db_app::witness_payload_verify(ring, row.workspace_id, row.record_id, row.payload_hash,
                                                      row.payload, row.revision, row.writer_id);
        !checked) {
      if (!skippable(checked.error())) return std::unexpected(checked.error());
      base::log::warn(kWitnessLogTarget, "E2EE witness publication skipped a pending version", {{"record_id", row.record_id}});
      batch.unverified.push_back(std::move(row.record_id));
      continue;
    }
    if (row.revision < 0) return fail(ReplicaError::Kind::InvalidRow);
    batch.records.push_back(std::move(row));
  }
  return batch;
}

ReplicaResult<void> witness_record_publication(db_core::Connection& conn, const std::vector<PendingWitnessRecord>& records,
                                               const db_app::CancelCheck& cancel) {
  // The records were checked when the batch was read; the check reads no database, so it would give the
  // same answer again here.
  for (const auto& record : records) {
    if (db_app::is_cancelled(cancel)) return fail(ReplicaError::Kind::Cancelled);
    if (record.revision < 0) return fail(ReplicaError::Kind::InvalidRow);
    if (auto r = conn.begin("BEGIN IMMEDIATE"); !r) return db_fail(r);
    if (db_app::is_cancelled(cancel)) return abandon(conn, ReplicaError::of(ReplicaError::Kind::Cancelled));
    const db_app::WitnessRecord version{record.workspace_id, record.record_id, record.writer_id,
                                        record.payload_hash,  record.payload,   record.revision, 0};
    if (auto r = db_app::witness_record_upsert(conn, version); !r) return abandon(conn, r.error());
    if (db_app::is_cancelled(cancel)) return abandon(conn, ReplicaError::of(ReplicaError::Kind::Cancelled));
    if (auto r = conn.commit(); !r) return abandon(conn, r.error());
  }
  if (db_app::is_cancelled(cancel)) return fail(ReplicaError::Kind::Cancelled);
  return {};
}

async::Task<WitnessResult<WitnessPublishOutcome>> witness_publish_batches(
    const WitnessClient& client, db_core::Db db, const e2ee::WorkspaceKeyRing& ring, CancelSignal cancel,
    bool initialize, std::function<void(std::uint64_t published)> on_batch) {
  const auto start = async::Clock::global().now();
  auto progress_at = start;
  const db_app::CancelCheck check = [cancel] { return cancel.is_cancelled(); };
  WitnessPublishOutcome outcome;
  if (auto r = witness_check_cancelled(cancel); !r) co_return std::unexpected(r.error());
  const auto last_sequence = co_await db.run([&](db_core::Connection& conn) {
    return witness_last_sequence(conn, client.workspace_id);
  });
  if (!last_sequence) co_return std::unexpected(witness_state_error(last_sequence.error()));
  if (auto r = witness_check_cancelled(cancel); !r) co_return std::unexpected(r.error());
  bool first_request = true;
  std::vector<std::string> skipped;
  while (true) {
    if (auto r = witness_check_cancelled(cancel); !r) co_return std::unexpected(r.error());
    auto batch = co_await db.run([&](db_core::Connection& conn) {
      return witness_load_publish_batch(conn, ring, client.workspace_id, skipped, check, kWitnessPublishBatchRecords,
                                        kWitnessPublishBatchBytes);
    });
    if (!batch) co_return std::unexpected(witness_state_error(batch.error()));
    if (auto r = witness_check_cancelled(cancel); !r) co_return std::unexpected(r.error());
    outcome.skipped_unverified += batch->unverified.size();
    skipped.insert(skipped.end(), batch->unverified.begin(), batch->unverified.end());
    // Past the cap the call ends after this batch; the rest wait for the next call.
    const bool last_batch = skipped.size() > kWitnessPublishMaxSkipped;
    if (batch->records.empty() && !batch->unverified.empty() && !last_batch) continue;
    if (batch->records.empty()) {
      if (initialize && first_request)
        co_return std::unexpected(
            WitnessError{WitnessError::Kind::Other, "E2EE freshness initialization requires established encrypted state"});
      if (outcome.published_events > 0 || async::Clock::global().now() - start >= kWitnessProgressInterval)
        log_progress(true, outcome.batches, outcome.published_events, start);
      co_return outcome;
    }
    PublishRequest request{.initialize = initialize && first_request};
    std::uint64_t total = 0;
    for (const auto& record : batch->records) {
      if (record.payload.size() > kMaxEventPayloadBytes)
        co_return std::unexpected(witness_invalid_data("E2EE witness event is too large"));
      total = base::saturating_add(total, record_size(record));
      if (total > kWitnessPublishBatchBytes)
        co_return std::unexpected(witness_invalid_data("E2EE witness batch is too large"));
      request.events.push_back({record.record_id, record.payload_hash, record.payload});
    }
    auto publishing = witness_publish(client, std::move(request), cancel);
    auto reply = co_await std::move(publishing);
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    if (reply->initialized_at.empty() || reply->head_sequence < *last_sequence)
      co_return std::unexpected(witness_rollback_error());
    if (auto r = witness_check_cancelled(cancel); !r) co_return std::unexpected(r.error());
    auto recorded = co_await db.run([&](db_core::Connection& conn) {
      return witness_record_publication(conn, batch->records, check);
    });
    if (!recorded) co_return std::unexpected(witness_state_error(recorded.error()));
    if (auto r = witness_check_cancelled(cancel); !r) co_return std::unexpected(r.error());
    first_request = false;
    ++outcome.batches;
    outcome.published_events = base::saturating_add(outcome.published_events, batch->records.size());
    if (on_batch) on_batch(outcome.published_events);
    if (async::Clock::global().now() - progress_at >= kWitnessProgressInterval) {
      log_progress(false, outcome.batches, outcome.published_events, start);
      progress_at = async::Clock::global().now();
    }
    if (last_batch) {
      log_progress(true, outcome.batches, outcome.published_events, start);
      co_return outcome;
    }
  }
}

}  // namespace db_sync
