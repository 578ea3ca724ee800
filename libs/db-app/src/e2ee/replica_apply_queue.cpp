// The received-record queue's page, exists and consume statements, and the apply's transactions.
#include "db-app/e2ee/replica_apply_queue.hpp"

#include <type_traits>

#include "statement_support.hpp"

namespace db_app {

using detail::db_fail;
using detail::placeholders;

namespace {

ReplicaResult<db_core::Statement> prepare_with_workspaces(db_core::Connection& conn, const std::string& sql,
                                                          const std::set<std::string>& workspace_ids) {
  auto stmt = conn.prepare_cached(sql);
  if (!stmt) return db_fail(stmt);
  int i = 0;
  // A std::set of std::string iterates in ascending byte order.
  for (const auto& id : workspace_ids)
    if (auto r = stmt->bind_text(++i, id); !r) return db_fail(r);
  return std::move(*stmt);
}

}  // namespace

ReplicaResult<std::vector<ReplicaPendingRow>> replica_pending_page(db_core::Connection& conn,
                                                                   const std::set<std::string>& workspace_ids) {
  const std::string sql =
      "WITH page AS MATERIALIZED (SELECT pending.record_id AS id, pending.workspace_id, pending.generation "
      "FROM e2ee_replica_pending AS pending INDEXED BY idx_e2ee_replica_pending_workspace_record "
      "WHERE pending.workspace_id IN (" +
      placeholders(workspace_ids.size()) +
      ") ORDER BY pending.workspace_id, pending.record_id LIMIT ?) "
      "SELECT page.id, page.workspace_id, page.generation, "
      "COALESCE(LENGTH(CAST(replica.id AS BLOB)) + LENGTH(CAST(replica.workspace_id AS BLOB)) "
      "+ LENGTH(CAST(replica.payload AS BLOB)) + 256, 0) AS record_bytes, "
      "replica.id IS NOT NULL AND EXISTS(SELECT 1 FROM e2ee_witness_records AS witness "
      "WHERE witness.workspace_id = replica.workspace_id AND witness.record_id = replica.id "
      "AND witness.payload_hash = replica_hash.payload_hash) AS witnessed, "
      "replica.id IS NOT NULL AND replica.payload != '' AND (replica_hash.record_id IS NULL "
      "OR local.record_id IS NULL OR local.workspace_id != replica.workspace_id "
      "OR local.payload_hash != replica_hash.payload_hash) AS changed "
      "FROM page LEFT JOIN e2ee_records AS replica ON replica.id = page.id AND replica.workspace_id = page.workspace_id "
      "LEFT JOIN e2ee_replica_payload_hashes AS replica_hash ON replica_hash.record_id = replica.id "
      "AND replica_hash.workspace_id = replica.workspace_id "
      "LEFT JOIN e2ee_local_state AS local ON local.record_id = replica.id "
      "ORDER BY page.workspace_id, page.id";
  auto stmt = prepare_with_workspaces(conn, sql, workspace_ids);
  if (!stmt) return std::unexpected(stmt.error());
  if (auto r = stmt->bind_int64(static_cast<int>(workspace_ids.size()) + 1, kReplicaPendingPageSize); !r)
    return db_fail(r);
  std::vector<ReplicaPendingRow> page;
  while (true) {
    auto row = stmt->step();
    if (!row) return db_fail(row);
    if (!*row) break;
    page.push_back({stmt->column_text(0), stmt->column_text(1), stmt->column_int64(2), stmt->column_int64(3),
                    stmt->column_int64(4) != 0, stmt->column_int64(5) != 0});
  }
  return page;
}

ReplicaResult<bool> replica_pending_exists(db_core::Connection& conn, const std::set<std::string>& workspace_ids) {
  const std::string sql = "SELECT EXISTS(SELECT 1 FROM e2ee_replica_pending AS pending WHERE pending.workspace_id IN (" +
                          placeholders(workspace_ids.size()) + ") LIMIT 1)";
  auto stmt = prepare_with_workspaces(conn, sql, workspace_ids);
  if (!stmt) return std::unexpected(stmt.error());
  auto row = stmt->step();
  if (!row) return db_fail(row);
  return *row && stmt->column_int64(0) != 0;
}

ReplicaResult<std::uint64_t> replica_pending_consume(db_core::Connection& conn,
                                                     const std::vector<ReplicaPendingKey>& keys) {
  std::uint64_t removed = 0;
  for (const auto& key : keys) {
    auto r = replica_pending_entry_consume(conn, key.record_id, key.generation);
    if (!r) return std::unexpected(r.error());
    removed += *r ? 1 : 0;
  }
  return removed;
}

std::unexpected<ReplicaError> replica_rollback_cancelled(db_core::Connection& conn) {
  return detail::rollback_cancelled(conn);
}

ReplicaResult<void> replica_commit_unless_cancelled(db_core::Connection& conn, const CooperativeContext& context) {
  if (!context.checkpoint()) return replica_rollback_cancelled(conn);
  if (auto r = conn.commit(); !r) {
    (void)conn.rollback();
    return db_fail(r);
  }
  return context.checkpoint();
}

namespace {

// One body in a BEGIN IMMEDIATE transaction of its own, with the cancel points before the begin,
// after it and around the commit; the body's own result once committed.
template <class Body>
std::invoke_result_t<Body&> in_own_transaction(db_core::Connection& conn, const CooperativeContext& context, Body&& body) {
  if (auto r = context.checkpoint(); !r) return std::unexpected(r.error());
  if (auto r = conn.begin("BEGIN IMMEDIATE"); !r) return db_fail(r);
  if (!context.checkpoint()) return replica_rollback_cancelled(conn);
  auto result = body();
  if (!result) {
    (void)conn.rollback();
    return result;
  }
  if (auto r = replica_commit_unless_cancelled(conn, context); !r) return std::unexpected(r.error());
  return result;
}

}  // namespace

ReplicaResult<std::uint64_t> replica_consume_in_transaction(db_core::Connection& conn,
                                                             const std::vector<ReplicaPendingKey>& keys,
                                                             const CooperativeContext& context) {
  if (keys.empty()) return 0;
  return in_own_transaction(conn, context, [&] { return replica_pending_consume(conn, keys); });
}

ReplicaResult<std::uint64_t> replica_park_in_transaction(db_core::Connection& conn,
                                                         const std::vector<ParkedRecord>& entries,
                                                         const CooperativeContext& context) {
  if (entries.empty()) return 0;
  auto done = in_own_transaction(conn, context, [&]() -> ReplicaResult<void> {
    // Five parameters per entry: batches stay below the parameter limit.
    constexpr std::size_t kBatch = kReplicaInListBatch / 4;
    for (std::size_t start = 0; start < entries.size(); start += kBatch) {
      const auto end = entries.begin() + static_cast<std::ptrdiff_t>(std::min(entries.size(), start + kBatch));
      if (auto r = replica_park_records(conn, std::vector<ParkedRecord>(entries.begin() + static_cast<std::ptrdiff_t>(start), end));
          !r)
        return r;
    }
    return {};
  });
  if (!done) return std::unexpected(done.error());
  return static_cast<std::uint64_t>(entries.size());
}

ReplicaResult<std::uint64_t> replica_park_oversized_row(db_core::Connection& conn, std::string_view workspace_id,
                                                        std::string_view table, const std::vector<ReplicaPendingKey>& keys,
                                                        const CooperativeContext& context,
                                                        std::vector<ParkedRecord> refused) {
  std::vector<ParkedRecord> entries = std::move(refused);
  entries.reserve(entries.size() + keys.size());
  for (const auto& key : keys)
    entries.push_back({key.record_id, std::string(workspace_id), std::string(table), "", key.generation,
                       ParkReason::TooLarge});
  return replica_park_in_transaction(conn, entries, context);
}

}  // namespace db_app
