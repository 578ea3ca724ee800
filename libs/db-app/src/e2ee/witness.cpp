#include "db-app/e2ee/witness.hpp"

#include <limits>

#include "db-app/e2ee/replica_storage.hpp"
#include "named_version.hpp"
#include "statement_support.hpp"

namespace db_app {

using detail::db_fail;
using detail::execute_bound;
using detail::prepare_bound;
using detail::query_bool;

ReplicaResult<bool> witness_local_state_any(db_core::Connection& conn, std::string_view workspace_id) {
  return query_bool(conn, "SELECT EXISTS(SELECT 1 FROM e2ee_local_state WHERE workspace_id = ?)", workspace_id);
}

ReplicaResult<void> witness_sequence_upsert(db_core::Connection& conn, std::string_view workspace_id,
                                            std::uint64_t sequence) {
  if (sequence > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return replica_fail(ReplicaError::Kind::InvalidRow);
  const auto value = static_cast<std::int64_t>(sequence);
  {
    auto stmt = prepare_bound(conn, "SELECT last_sequence FROM e2ee_witness_state WHERE workspace_id = ?", workspace_id);
    if (!stmt) return std::unexpected(stmt.error());
    auto row = stmt->step();
    if (!row) return db_fail(row);
    if (*row && stmt->column_int64(0) > value) return replica_fail(ReplicaError::Kind::RollbackDetected);
  }
  auto done = execute_bound(conn,
                            "INSERT INTO e2ee_witness_state (workspace_id, last_sequence) VALUES (?, ?) "
                            "ON CONFLICT(workspace_id) DO UPDATE SET last_sequence = excluded.last_sequence, "
                            "updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') "
                            "WHERE excluded.last_sequence >= e2ee_witness_state.last_sequence",
                            workspace_id, value);
  if (!done) return std::unexpected(done.error());
  return {};
}

ReplicaResult<void> witness_record_upsert(db_core::Connection& conn, const WitnessRecord& record) {
  // Only a newer version by (revision, writer_id, payload_hash, sequence) replaces the stored one; the
  // sequence never goes down.
  return detail::write_named_version(conn, record.workspace_id, record.record_id, record.payload_hash, record.payload, [&] {
    return execute_bound(
        conn,
        "INSERT INTO e2ee_witness_records (workspace_id, record_id, revision, writer_id, payload_hash, sequence) "
        "VALUES (?, ?, ?, ?, ?, ?) "
        "ON CONFLICT(workspace_id, record_id) DO UPDATE SET revision = excluded.revision, "
        "writer_id = excluded.writer_id, payload_hash = excluded.payload_hash, "
        "sequence = MAX(e2ee_witness_records.sequence, excluded.sequence), "
        "updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') "
        "WHERE (excluded.revision, excluded.writer_id, excluded.payload_hash, excluded.sequence) > "
        "(e2ee_witness_records.revision, e2ee_witness_records.writer_id, e2ee_witness_records.payload_hash, "
        "e2ee_witness_records.sequence)",
        record.workspace_id, record.record_id, record.revision, record.writer_id, record.payload_hash,
        record.sequence);
  });
}

ReplicaResult<bool> witness_repair_pending_any(db_core::Connection& conn, const std::set<std::string>& workspace_ids,
                                               bool restore_missing_records, const CancelCheck& cancel) {
  if (is_cancelled(cancel)) return replica_fail(ReplicaError::Kind::Cancelled);
  if (workspace_ids.empty()) return false;
  std::string sql =
      "SELECT EXISTS(SELECT 1 FROM e2ee_witness_repair_pending AS pending "
      "INNER JOIN e2ee_witness_records AS witness "
      "ON witness.workspace_id = pending.workspace_id AND witness.record_id = pending.record_id";
  if (!restore_missing_records)
    sql += " INNER JOIN e2ee_records AS replica ON replica.id = pending.record_id "
           "AND replica.workspace_id = pending.workspace_id";
  sql += " WHERE pending.workspace_id IN (";
  for (std::size_t i = 0; i < workspace_ids.size(); ++i) sql += i ? ", ?" : "?";
  sql += ") LIMIT 1)";
  auto stmt = conn.prepare_cached(sql);
  if (!stmt) return db_fail(stmt);
  int index = 0;
  for (const auto& id : workspace_ids)  // ascending byte order
    if (auto r = stmt->bind_text(++index, id); !r) return db_fail(r);
  auto row = stmt->step();
  if (!row) return db_fail(row);
  const bool any = *row && stmt->column_int64(0) != 0;
  if (is_cancelled(cancel)) return replica_fail(ReplicaError::Kind::Cancelled);
  return any;
}

ReplicaResult<std::uint64_t> witness_repair_consume(db_core::Connection& conn, const std::vector<RepairEntry>& entries) {
  // One lookup by the primary key per entry: SQLite answers a row-value IN list with a scan of the
  // whole queue, which every repair page of a hydration would pay again.
  std::uint64_t removed = 0;
  for (const auto& entry : entries) {
    auto done = execute_bound(conn, "DELETE FROM e2ee_witness_repair_pending WHERE record_id = ? AND generation = ?",
                              entry.record_id, entry.generation);
    if (!done) return std::unexpected(done.error());
    removed += static_cast<std::uint64_t>(*done);
  }
  return removed;
}

}  // namespace db_app
