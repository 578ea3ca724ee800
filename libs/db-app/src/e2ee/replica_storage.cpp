// Local state, archive and payload hashes, the witness upload queue, the writer id and the apply
// guard, the dirty-row queue, parked records and the payload-hash backfill.
#include "db-app/e2ee/replica_storage.hpp"

#include <algorithm>
#include <array>

#include <base/log.hpp>
#include <base/uuid.hpp>
#include <e2ee/record.hpp>

#include "named_version.hpp"
#include "statement_support.hpp"

namespace db_app {

using detail::db_fail;
using detail::execute_bound;
using detail::placeholders;
using detail::prepare_bound;
using detail::query_bool;

namespace {

constexpr std::string_view kLogTarget = "db_app::replica";

bool payload_matches(std::string_view payload_hash, std::string_view payload) {
  return e2ee::e2ee_payload_hash(payload) == payload_hash;
}

// The replica row of a record: its workspace and payload.
struct ReplicaRow {
  std::string workspace_id;
  std::string payload;
};
ReplicaResult<std::optional<ReplicaRow>> replica_row(db_core::Connection& conn, std::string_view record_id) {
  auto stmt = prepare_bound(conn, "SELECT workspace_id, payload FROM e2ee_records WHERE id = ?", record_id);
  if (!stmt) return std::unexpected(stmt.error());
  auto row = stmt->step();
  if (!row) return db_fail(row);
  if (!*row) return std::optional<ReplicaRow>();
  return std::optional<ReplicaRow>(ReplicaRow{stmt->column_text(0), stmt->column_text(1)});
}

constexpr std::string_view kLocalStateColumns =
    "record_id, workspace_id, table_name, row_id, field_name, revision, writer_id, value_tag, payload_hash, ";

LocalStateRecord read_local_state(const db_core::Statement& s) {
  auto text = [&](int c) { return s.column_type(c) == db_core::ValueType::null ? std::string() : s.column_text(c); };
  LocalStateRecord r;
  r.record_id = text(0);
  r.workspace_id = text(1);
  r.table_name = text(2);
  r.row_id = text(3);
  r.field_name = text(4);
  r.revision = s.column_int64(5);
  r.writer_id = text(6);
  r.value_tag = text(7);
  r.payload_hash = text(8);
  r.payload = text(9);
  if (s.column_type(10) != db_core::ValueType::null) r.edited_at_ms = s.column_int64(10);
  r.republish = s.column_int64(11) != 0;
  return r;
}

ReplicaResult<LocalStateMap> select_local_state(db_core::Connection& conn, const std::string& sql,
                                                std::string_view workspace_id, std::string_view table,
                                                std::string_view row_id) {
  auto stmt = prepare_bound(conn, sql, workspace_id, table, row_id);
  if (!stmt) return std::unexpected(stmt.error());
  LocalStateMap records;
  while (true) {
    auto row = stmt->step();
    if (!row) return db_fail(row);
    if (!*row) break;
    auto record = read_local_state(*stmt);
    std::string key = record.record_id;
    records.insert_or_assign(std::move(key), std::move(record));
  }
  return records;
}

std::string hex_of(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (auto b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0f];
  }
  return out;
}

}  // namespace

// --- Ciphertext archive and payload hashes ------------------------------------------------------

namespace {

// The hash row of a payload the caller has checked against `payload_hash` (hashing a large payload
// once per write, not once per step).
ReplicaResult<void> store_checked_payload_hash(db_core::Connection& conn, std::string_view workspace_id,
                                               std::string_view record_id, std::string_view payload_hash,
                                               std::string_view payload) {
  auto changed = execute_bound(conn,
                               "INSERT INTO e2ee_replica_payload_hashes (record_id, workspace_id, payload_hash) "
                               "SELECT ?, ?, ? WHERE EXISTS (SELECT 1 FROM e2ee_records WHERE id = ? AND "
                               "workspace_id = ? AND payload = ?) "
                               "ON CONFLICT(record_id) DO UPDATE SET workspace_id = excluded.workspace_id, "
                               "payload_hash = excluded.payload_hash, "
                               "updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now')",
                               record_id, workspace_id, payload_hash, record_id, workspace_id, payload);
  if (!changed) return std::unexpected(changed.error());
  if (*changed != 1) return replica_fail(ReplicaError::Kind::RollbackDetected);
  return {};
}

}  // namespace

ReplicaResult<void> replica_payload_hash_record(db_core::Connection& conn, std::string_view workspace_id,
                                                std::string_view record_id, std::string_view payload_hash,
                                                std::string_view payload) {
  if (workspace_id.empty() || record_id.empty() || payload.empty() || !payload_matches(payload_hash, payload))
    return replica_fail(ReplicaError::Kind::RollbackDetected);
  return store_checked_payload_hash(conn, workspace_id, record_id, payload_hash, payload);
}

ReplicaResult<void> replica_ciphertext_retain(db_core::Connection& conn, std::string_view workspace_id,
                                              std::string_view record_id, std::string_view payload_hash,
                                              std::string_view payload) {
  if (workspace_id.empty() || record_id.empty() || payload_hash.empty() || payload.empty() ||
      !payload_matches(payload_hash, payload))
    return replica_fail(ReplicaError::Kind::RollbackDetected);
  auto replica = replica_row(conn, record_id);
  if (!replica) return std::unexpected(replica.error());
  if (*replica && (*replica)->workspace_id == workspace_id && (*replica)->payload == payload)
    return store_checked_payload_hash(conn, workspace_id, record_id, payload_hash, payload);
  auto archived = execute_bound(conn,
                                "INSERT OR IGNORE INTO e2ee_ciphertext_archive "
                                "(workspace_id, record_id, payload_hash, payload) VALUES (?, ?, ?, ?)",
                                workspace_id, record_id, payload_hash, payload);
  if (!archived) return std::unexpected(archived.error());
  return {};
}

ReplicaResult<void> replica_archive_prune(db_core::Connection& conn, std::string_view workspace_id,
                                          std::string_view record_id) {
  auto done = execute_bound(conn,
                            "DELETE FROM e2ee_ciphertext_archive AS archive "
                            "WHERE archive.workspace_id = ? AND archive.record_id = ? AND ("
                            "EXISTS (SELECT 1 FROM e2ee_records AS replica WHERE replica.id = archive.record_id "
                            "AND replica.workspace_id = archive.workspace_id AND replica.payload = archive.payload) "
                            "OR (NOT EXISTS (SELECT 1 FROM e2ee_local_state AS l WHERE l.workspace_id = "
                            "archive.workspace_id AND l.record_id = archive.record_id AND l.payload_hash = "
                            "archive.payload_hash) "
                            "AND NOT EXISTS (SELECT 1 FROM e2ee_witness_records AS w WHERE w.workspace_id = "
                            "archive.workspace_id AND w.record_id = archive.record_id AND w.payload_hash = "
                            "archive.payload_hash)))",
                            workspace_id, record_id);
  if (!done) return std::unexpected(done.error());
  return {};
}

ReplicaResult<void> replica_record_payload_update(db_core::Connection& conn, const LocalStateRecord& record) {
  if (record.payload.empty() || !payload_matches(record.payload_hash, record.payload))
    return replica_fail(ReplicaError::Kind::RollbackDetected);
  auto done = execute_bound(conn,
                            "UPDATE e2ee_records SET payload = ?, updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') "
                            "WHERE id = ? AND workspace_id = ?",
                            record.payload, record.record_id, record.workspace_id);
  if (!done) return std::unexpected(done.error());
  return replica_payload_hash_record(conn, record.workspace_id, record.record_id, record.payload_hash,
                                     record.payload);
}

// --- Witness upload queue ------------------------------------------------------------------------

ReplicaResult<void> witness_pending_enqueue(db_core::Connection& conn, std::string_view record_id) {
  if (auto r = execute_bound(conn, "DELETE FROM e2ee_witness_pending WHERE record_id = ?", record_id); !r)
    return std::unexpected(r.error());
  // The version order (revision, writer_id, payload_hash), byte order for the texts.
  auto inserted = execute_bound(conn,
                                "INSERT INTO e2ee_witness_pending (record_id, workspace_id) "
                                "SELECT l.record_id, l.workspace_id FROM e2ee_local_state AS l "
                                "LEFT JOIN e2ee_witness_records AS w "
                                "ON w.workspace_id = l.workspace_id AND w.record_id = l.record_id "
                                "WHERE l.record_id = ? AND (w.record_id IS NULL OR "
                                "(l.revision, l.writer_id, l.payload_hash) > (w.revision, w.writer_id, w.payload_hash))",
                                record_id);
  if (!inserted) return std::unexpected(inserted.error());
  return {};
}

// --- Local replica state -------------------------------------------------------------------------

ReplicaResult<void> replica_local_state_insert(db_core::Connection& conn, const LocalStateRecord& record) {
  return detail::write_named_version(conn, record.workspace_id, record.record_id, record.payload_hash, record.payload, [&] {
    return execute_bound(
        conn,
        "INSERT INTO e2ee_local_state (record_id, workspace_id, table_name, row_id, field_name, revision, writer_id, "
        "value_tag, payload_hash, edited_at_ms, republish) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
        "ON CONFLICT(record_id) DO UPDATE SET workspace_id = excluded.workspace_id, table_name = excluded.table_name, "
        "row_id = excluded.row_id, field_name = excluded.field_name, revision = excluded.revision, "
        "writer_id = excluded.writer_id, value_tag = excluded.value_tag, payload_hash = excluded.payload_hash, "
        "edited_at_ms = excluded.edited_at_ms, republish = excluded.republish, "
        "updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now')",
        record.record_id, record.workspace_id, record.table_name, record.row_id, record.field_name, record.revision,
        record.writer_id, record.value_tag, record.payload_hash, record.edited_at_ms, record.republish);
  });
}

ReplicaResult<LocalStateMap> replica_local_state_select(db_core::Connection& conn, std::string_view workspace_id,
                                                        std::string_view table, std::string_view row_id) {
  static const std::string sql = std::string("SELECT ") + std::string(kLocalStateColumns) +
                                 "'' AS payload, edited_at_ms, republish FROM e2ee_local_state "
                                 "WHERE workspace_id = ? AND table_name = ? AND row_id = ?";
  return select_local_state(conn, sql, workspace_id, table, row_id);
}

ReplicaResult<LocalStateMap> replica_local_state_select_with_payload(db_core::Connection& conn,
                                                                     std::string_view workspace_id,
                                                                     std::string_view table, std::string_view row_id) {
  static const std::string sql = std::string("SELECT ") + std::string(kLocalStateColumns) +
                                 "payload, edited_at_ms, republish FROM e2ee_local_state_resolved "
                                 "WHERE workspace_id = ? AND table_name = ? AND row_id = ?";
  return select_local_state(conn, sql, workspace_id, table, row_id);
}

ReplicaResult<void> replica_local_state_bump_revision(db_core::Connection& conn, std::string_view record_id,
                                                      std::int64_t revision) {
  auto done = execute_bound(conn,
                            "UPDATE e2ee_local_state SET revision = MAX(revision, ?), republish = 1, "
                            "updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE record_id = ?",
                            revision, record_id);
  if (!done) return std::unexpected(done.error());
  return {};
}

ReplicaResult<bool> replica_records_unchanged(db_core::Connection& conn,
                                              const std::vector<ReceivedRecordRef>& records) {
  for (const auto& record : records) {
    auto replica = replica_row(conn, record.record_id);
    if (!replica) return std::unexpected(replica.error());
    if (!*replica || (*replica)->workspace_id != record.workspace_id || (*replica)->payload != record.payload)
      return false;
  }
  return true;
}

// --- Writer id and apply guard -------------------------------------------------------------------

ReplicaResult<std::string> replica_writer_id_generate() {
  std::array<std::uint8_t, 16> bytes{};
  if (!base::fill_system_random(bytes)) return std::unexpected(ReplicaError(e2ee::E2eeError::RandomnessUnavailable));
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);
  return hex_of(bytes);
}

ReplicaResult<std::string> replica_writer_id(db_core::Connection& conn) {
  std::optional<std::string> stored;
  {
    auto stmt = prepare_bound(conn, "SELECT writer_id FROM e2ee_local_device WHERE id = 'local'");
    if (!stmt) return std::unexpected(stmt.error());
    auto row = stmt->step();
    if (!row) return db_fail(row);
    if (*row) stored = stmt->column_text(0);
  }
  if (stored && e2ee::e2ee_writer_id_is_valid(*stored)) return *stored;
  auto fresh = replica_writer_id_generate();
  if (!fresh) return fresh;
  if (stored) {
    // A malformed id would fail every seal of this device for good: replace it.
    base::log::warn(kLogTarget, "replica_writer_id_replaced", {{"stored_length", stored->size()}});
    if (auto r = execute_bound(conn, "UPDATE e2ee_local_device SET writer_id = ? WHERE id = 'local'", *fresh); !r)
      return std::unexpected(r.error());
    return fresh;
  }
  if (auto r = execute_bound(conn, "INSERT INTO e2ee_local_device (id, writer_id) VALUES ('local', ?)", *fresh); !r)
    return std::unexpected(r.error());
  return fresh;
}

ReplicaResult<void> replica_apply_guard_insert(db_core::Connection& conn, const LibraryRoute& route,
                                               std::string_view table, std::string_view row_id) {
  if (!route.active) return replica_fail(ReplicaError::Kind::Cancelled);
  auto done = execute_bound(conn, "INSERT INTO e2ee_apply_guard (workspace_id, table_name, row_id) VALUES (?, ?, ?)",
                            route.library_workspace_id, table, replica_route_row_id(route, table, row_id));
  if (!done) return std::unexpected(done.error());
  return {};
}

ReplicaResult<void> replica_apply_guard_insert(db_core::Connection& conn, std::string_view workspace_id,
                                               std::string_view table, std::string_view row_id) {
  auto route = replica_library_route(conn, workspace_id);
  if (!route) return std::unexpected(route.error());
  return replica_apply_guard_insert(conn, *route, table, row_id);
}

ReplicaResult<void> replica_apply_guard_delete(db_core::Connection& conn, const LibraryRoute& route,
                                               std::string_view table, std::string_view row_id) {
  auto done = execute_bound(conn,
                            "DELETE FROM e2ee_apply_guard WHERE workspace_id = ? AND table_name = ? AND row_id = ?",
                            route.library_workspace_id, table, replica_route_row_id(route, table, row_id));
  if (!done) return std::unexpected(done.error());
  return {};
}

ReplicaResult<void> replica_apply_guard_delete(db_core::Connection& conn, std::string_view workspace_id,
                                               std::string_view table, std::string_view row_id) {
  auto route = replica_library_route(conn, workspace_id);
  if (!route) return std::unexpected(route.error());
  return replica_apply_guard_delete(conn, *route, table, row_id);
}

ReplicaResult<void> replica_apply_guard_reset(db_core::Connection& conn) {
  auto any = query_bool(conn, "SELECT EXISTS(SELECT 1 FROM e2ee_apply_guard LIMIT 1)");
  if (!any) return std::unexpected(any.error());
  if (!*any) return {};
  if (auto r = execute_bound(conn, "DELETE FROM e2ee_apply_guard"); !r) return std::unexpected(r.error());
  return {};
}

// --- Dirty-row queue -----------------------------------------------------------------------------

ReplicaResult<void> replica_dirty_upsert(db_core::Connection& conn, std::string_view workspace_id,
                                         std::string_view table, std::string_view row_id) {
  auto done = execute_bound(conn,
                            "INSERT INTO e2ee_dirty_rows (workspace_id, table_name, row_id) VALUES (?, ?, ?) "
                            "ON CONFLICT(workspace_id, table_name, row_id) DO UPDATE SET "
                            "generation = e2ee_dirty_rows.generation + 1",
                            workspace_id, table, row_id);
  if (!done) return std::unexpected(done.error());
  return {};
}

ReplicaResult<std::optional<std::int64_t>> replica_dirty_edit_time(db_core::Connection& conn,
                                                                   std::string_view workspace_id,
                                                                   std::string_view table, std::string_view row_id) {
  auto stmt = prepare_bound(conn,
                            "SELECT dirtied_at_ms FROM e2ee_dirty_rows "
                            "WHERE workspace_id = ? AND table_name = ? AND row_id = ?",
                            workspace_id, table, row_id);
  if (!stmt) return std::unexpected(stmt.error());
  auto row = stmt->step();
  if (!row) return db_fail(row);
  if (!*row) return std::optional<std::int64_t>();
  const auto time = stmt->column_int64(0);
  return time > 0 ? std::optional<std::int64_t>(time) : std::nullopt;
}

// --- Parked records ------------------------------------------------------------------------------

std::string_view park_reason_text(ParkReason reason) {
  switch (reason) {
    case ParkReason::UnknownTable: return "unknown_table";
    case ParkReason::UnknownField: return "unknown_field";
    case ParkReason::TooLarge: return "too_large";
    case ParkReason::UnavailableKey: return "unavailable_key";
    case ParkReason::Unopenable: return "unopenable";
    case ParkReason::Invalid: return "invalid";
  }
  return {};
}

ReplicaResult<bool> replica_pending_entry_consume(db_core::Connection& conn, std::string_view record_id,
                                                  std::int64_t generation) {
  auto done = execute_bound(conn, "DELETE FROM e2ee_replica_pending WHERE record_id = ? AND generation = ?", record_id,
                            generation);
  if (!done) return std::unexpected(done.error());
  return *done > 0;
}

ReplicaResult<void> replica_park_records(db_core::Connection& conn, const std::vector<ParkedRecord>& records) {
  if (records.empty()) return {};
  {
    const std::string sql =
        "INSERT INTO e2ee_parked_records (record_id, workspace_id, reason, table_name, field_name) VALUES " +
        placeholders(records.size(), "(?, ?, ?, ?, ?)") +
        " ON CONFLICT(record_id) DO UPDATE SET workspace_id = excluded.workspace_id, reason = excluded.reason, "
        "table_name = excluded.table_name, field_name = excluded.field_name";
    auto stmt = conn.prepare(sql);
    if (!stmt) return db_fail(stmt);
    int i = 0;
    for (const auto& r : records) {
      std::expected<void, db_core::Error> bound;
      if (!(bound = stmt->bind_text(++i, r.record_id)) || !(bound = stmt->bind_text(++i, r.workspace_id)) ||
          !(bound = stmt->bind_text(++i, park_reason_text(r.reason))) ||
          !(bound = stmt->bind_text(++i, r.table_name)) || !(bound = stmt->bind_text(++i, r.field_name)))
        return db_fail(bound);
    }
    if (auto r = stmt->run(); !r) return db_fail(r);
  }
  // One lookup by the primary key per entry (a row-value IN list would scan the whole queue).
  for (const auto& r : records)
    if (auto done = replica_pending_entry_consume(conn, r.record_id, r.generation); !done)
      return std::unexpected(done.error());
  return {};
}

namespace {

// Moves the parked records `where` selects (with its bound `args`) back into the queue.
template <class... Args>
std::expected<std::uint64_t, db_core::Error> requeue_parked_where(db_core::Connection& conn, std::string_view where,
                                                                  const Args&... args) {
  std::uint64_t requeued = 0;
  auto bind_run = [&](const std::string& sql) -> std::expected<void, db_core::Error> {
    auto stmt = conn.prepare(sql);
    if (!stmt) return std::unexpected(stmt.error());
    int i = 0;
    std::expected<void, db_core::Error> bound;
    ((bound = bound ? stmt->bind_text(++i, args) : bound), ...);
    if (!bound) return bound;
    return stmt->run();
  };
  auto done = db_core::in_transaction(
      conn,
      [&]() -> std::expected<void, db_core::Error> {
        if (auto r = bind_run("INSERT INTO e2ee_replica_pending (record_id, workspace_id) "
                              "SELECT record_id, workspace_id FROM e2ee_parked_records WHERE " +
                              std::string(where) +
                              " ON CONFLICT(record_id) DO UPDATE SET workspace_id = excluded.workspace_id, "
                              "generation = e2ee_replica_pending.generation + 1");
            !r)
          return r;
        requeued = static_cast<std::uint64_t>(conn.changes());
        return bind_run("DELETE FROM e2ee_parked_records WHERE " + std::string(where));
      },
      "BEGIN IMMEDIATE");
  if (!done) return std::unexpected(done.error());
  return requeued;
}

}  // namespace

std::expected<std::uint64_t, db_core::Error> replica_requeue_parked(db_core::Connection& conn) {
  return requeue_parked_where(conn, "true");
}

std::expected<std::uint64_t, db_core::Error> replica_requeue_unavailable_key(db_core::Connection& conn,
                                                                             std::string_view workspace_id) {
  return requeue_parked_where(conn, "workspace_id = ? AND reason = 'unavailable_key'", workspace_id);
}

// --- Payload-hash backfill -----------------------------------------------------------------------

namespace {

// Which pending records one backfill batch looks at.
enum class BackfillScope : std::uint8_t {
  whole_queue,  // every pending record of the workspaces
  queue_head,   // the first 64 entries of the queue only (no scan past them)
  records,      // the pending records among the given ids
};

std::string hash_backfill_sql(BackfillScope scope, std::size_t workspaces, std::size_t records) {
  // A std::set of std::string iterates in ascending byte order already.
  const std::string in_list = placeholders(workspaces);
  switch (scope) {
    case BackfillScope::queue_head:
      return "SELECT replica.id, replica.workspace_id, replica.payload\n"
             "FROM (SELECT record_id, workspace_id FROM e2ee_replica_pending INDEXED BY "
             "idx_e2ee_replica_pending_workspace_record WHERE workspace_id IN (" +
             in_list +
             ") ORDER BY workspace_id, record_id LIMIT 64) AS pending\n"
             "INNER JOIN e2ee_records AS replica\n"
             "ON replica.id = pending.record_id\n"
             "AND replica.workspace_id = pending.workspace_id\n"
             "LEFT JOIN e2ee_replica_payload_hashes AS replica_hash\n"
             "ON replica_hash.record_id = replica.id\n"
             "WHERE pending.workspace_id IN (" +
             in_list +
             ")\n"
             "AND (replica_hash.record_id IS NULL OR replica_hash.workspace_id != replica.workspace_id "
             "OR replica_hash.payload_hash = '')\n"
             "AND replica.payload != ''\n"
             "ORDER BY pending.workspace_id, pending.record_id\n"
             "LIMIT 64";
    case BackfillScope::whole_queue:
    case BackfillScope::records:
      break;
  }
  // Nearly all of the queue is hashed already: the hash row is tested on the queue's own key first, and
  // only the entries without a current hash reach the replica row and its payload. CROSS JOIN keeps
  // that order. The selection is the same: a hash row counts only with the pending row's workspace
  // (which the replica row shares) and a non-empty hash. Given records are looked up by their ids.
  const std::string by_records =
      scope == BackfillScope::records ? "pending.record_id IN (" + placeholders(records) + ")\nAND " : "";
  return "SELECT replica.id, replica.workspace_id, replica.payload\n"
         "FROM e2ee_replica_pending AS pending\n" +
         std::string(scope == BackfillScope::whole_queue ? "INDEXED BY idx_e2ee_replica_pending_workspace_record\n"
                                                         : "") +
         "CROSS JOIN e2ee_records AS replica\n"
         "ON replica.id = pending.record_id\n"
         "AND replica.workspace_id = pending.workspace_id\n"
         "WHERE " +
         by_records + "pending.workspace_id IN (" + in_list +
         ")\n"
         "AND NOT EXISTS (SELECT 1 FROM e2ee_replica_payload_hashes AS replica_hash\n"
         "WHERE replica_hash.record_id = pending.record_id\n"
         "AND replica_hash.workspace_id = pending.workspace_id\n"
         "AND replica_hash.payload_hash != '')\n"
         "AND replica.payload != ''\n"
         "ORDER BY pending.workspace_id, pending.record_id\n"
         "LIMIT 64";
}

// One batch of 64 in its BEGIN IMMEDIATE transaction; true when it hashed any record (more may be left).
ReplicaResult<bool> hash_backfill_batch(db_core::Connection& conn, const std::set<std::string>& workspace_ids,
                                        const CancelCheck& cancel, BackfillScope scope,
                                        const std::vector<std::string>& records = {}) {
  const std::string sql = hash_backfill_sql(scope, workspace_ids.size(), records.size());
  auto abandon = [&](ReplicaError error) -> std::unexpected<ReplicaError> {
    (void)conn.rollback();
    return std::unexpected(std::move(error));
  };
  if (is_cancelled(cancel)) return replica_fail(ReplicaError::Kind::Cancelled);
  if (auto r = conn.begin("BEGIN IMMEDIATE"); !r) return db_fail(r);
  if (is_cancelled(cancel)) return detail::rollback_cancelled(conn);
  std::vector<ReceivedRecordRef> batch;
  {
    // The statement for a list of records varies with its length: prepared for the batch, not cached.
    auto stmt = scope == BackfillScope::records ? conn.prepare(sql) : conn.prepare_cached(sql);
    if (!stmt) return abandon(stmt.error());
    int i = 0;
    for (const auto& id : records)
      if (auto r = stmt->bind_text(++i, id); !r) return abandon(r.error());
    for (int lists = scope == BackfillScope::queue_head ? 2 : 1; lists > 0; --lists)
      for (const auto& id : workspace_ids)
        if (auto r = stmt->bind_text(++i, id); !r) return abandon(r.error());
    while (true) {
      auto row = stmt->step();
      if (!row) return abandon(row.error());
      if (!*row) break;
      batch.push_back({stmt->column_text(0), stmt->column_text(1), stmt->column_text(2)});
    }
  }
  for (const auto& record : batch) {
    if (is_cancelled(cancel)) return detail::rollback_cancelled(conn);
    const auto hash = e2ee::e2ee_payload_hash(record.payload);
    if (auto r = store_checked_payload_hash(conn, record.workspace_id, record.record_id, hash, record.payload); !r)
      return abandon(r.error());
  }
  if (auto r = conn.commit(); !r) return abandon(r.error());
  if (is_cancelled(cancel)) return replica_fail(ReplicaError::Kind::Cancelled);
  return !batch.empty();
}

}  // namespace

ReplicaResult<void> replica_pending_hash_backfill(db_core::Connection& conn, const std::set<std::string>& workspace_ids,
                                                  const CancelCheck& cancel, const CooperativeYield& yield) {
  if (workspace_ids.empty()) return {};
  while (true) {
    auto more = hash_backfill_batch(conn, workspace_ids, cancel, BackfillScope::whole_queue);
    if (!more) return std::unexpected(more.error());
    if (!*more) return {};
    cooperative_yield(yield);
  }
}

ReplicaResult<void> replica_pending_hash_backfill_of(db_core::Connection& conn,
                                                     const std::set<std::string>& workspace_ids,
                                                     const std::vector<std::string>& record_ids,
                                                     const CancelCheck& cancel, const CooperativeYield& yield) {
  if (workspace_ids.empty()) return {};
  // Ids bound in groups well below SQLite's parameter limit.
  constexpr std::size_t kGroup = 8192;
  for (std::size_t from = 0; from < record_ids.size(); from += kGroup) {
    const auto to = std::min(record_ids.size(), from + kGroup);
    const std::vector<std::string> group(record_ids.begin() + static_cast<std::ptrdiff_t>(from),
                                         record_ids.begin() + static_cast<std::ptrdiff_t>(to));
    while (true) {
      auto more = hash_backfill_batch(conn, workspace_ids, cancel, BackfillScope::records, group);
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      cooperative_yield(yield);
    }
  }
  return {};
}

ReplicaResult<void> replica_pending_hash_backfill_page(db_core::Connection& conn,
                                                       const std::set<std::string>& workspace_ids,
                                                       const CancelCheck& cancel) {
  if (workspace_ids.empty()) return {};
  auto batch = hash_backfill_batch(conn, workspace_ids, cancel, BackfillScope::queue_head);
  if (!batch) return std::unexpected(batch.error());
  return {};
}

}  // namespace db_app
