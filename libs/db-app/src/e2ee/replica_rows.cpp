// The plain-table row and field operations of the apply step, and the local change check. Names come
// from received records: a table must be one of the replicated tables and a column one of that table's
// columns before either reaches a statement, double-quoted.
#include <e2ee/record.hpp>

#include "db-app/e2ee/replica_storage.hpp"
#include "statement_support.hpp"

namespace db_app {

using namespace detail;  // the statement helpers

namespace {

ReplicaResult<void> check_table(std::string_view table) {
  if (!replica_is_replicated_table(table)) return replica_fail(ReplicaError::Kind::InvalidTableOrField);
  return {};
}

ReplicaResult<void> check_column(db_core::Connection& conn, std::string_view table, std::string_view column,
                                 const ColumnSet* columns) {
  if (columns) {
    if (auto r = check_table(table); !r) return r;
    if (!columns->contains(column)) return replica_fail(ReplicaError::Kind::InvalidTableOrField);
    return {};
  }
  auto known = replica_column_known(conn, table, column);
  if (!known) return std::unexpected(known.error());
  if (!*known) return replica_fail(ReplicaError::Kind::InvalidTableOrField);
  return {};
}

// The routed workspace and row id of a record's row.
struct RoutedRow {
  LibraryRoute route;
  std::string row_id;
};
ReplicaResult<RoutedRow> route_row(db_core::Connection& conn, std::string_view table, std::string_view workspace_id,
                                   std::string_view row_id) {
  auto route = replica_library_route(conn, workspace_id);
  if (!route) return std::unexpected(route.error());
  std::string mapped = replica_route_row_id(*route, table, row_id);
  return RoutedRow{std::move(*route), std::move(mapped)};
}

bool tag_matches(const e2ee::WorkspaceKeyRing& ring, const LocalStateRecord& record, bool deleted,
                 const nlohmann::json& value, ValueTagCache* cache) {
  return replica_value_tag_matches(ring, record.table_name, record.row_id, record.field_name, deleted, value,
                                   record.value_tag, cache);
}

constexpr std::size_t kCachedTagTextBytes = 4096;

}  // namespace

std::string ValueTagCache::tag(const e2ee::WorkspaceKey& key, std::string_view table, std::string_view row_id,
                               std::string_view field, bool deleted, const nlohmann::json& value) {
  if (!value.is_string() || value.get_ref<const std::string&>().size() < kCachedTagTextBytes)
    return e2ee::e2ee_value_tag(key, table, row_id, field, deleted, value);
  for (const auto& entry : entries_)
    if (entry.deleted == deleted && entry.key_id == key.key_id && entry.field == field && entry.row_id == row_id &&
        entry.table == table && entry.value == value)
      return entry.tag;
  auto tag = e2ee::e2ee_value_tag(key, table, row_id, field, deleted, value);
  entries_.push_back({key.key_id, std::string(table), std::string(row_id), std::string(field), deleted, value, tag});
  return tag;
}

bool replica_value_tag_matches(const e2ee::WorkspaceKeyRing& ring, std::string_view table, std::string_view row_id,
                               std::string_view field, bool deleted, const nlohmann::json& value, std::string_view tag,
                               ValueTagCache* cache) {
  if (tag.empty()) return false;
  auto matches = [&](const e2ee::WorkspaceKey& key) {
    return (cache ? cache->tag(key, table, row_id, field, deleted, value)
                  : e2ee::e2ee_value_tag(key, table, row_id, field, deleted, value)) == tag;
  };
  if (matches(ring.current)) return true;
  for (const auto& key : ring.earlier)
    if (matches(key)) return true;
  return false;
}

ReplicaResult<ColumnSet> replica_table_columns(db_core::Connection& conn, std::string_view table) {
  if (auto r = check_table(table); !r) return std::unexpected(r.error());
  auto stmt = conn.prepare_cached("PRAGMA table_info(" + replica_quote_identifier(table) + ")");
  if (!stmt) return db_fail(stmt);
  ColumnSet columns;
  const int name_column = 1;  // cid, name, type, notnull, dflt_value, pk
  while (true) {
    auto row = stmt->step();
    if (!row) return db_fail(row);
    if (!*row) break;
    if (stmt->column_type(name_column) != db_core::ValueType::text)
      return std::unexpected(ReplicaError(db_core::Error::other("table_info name is not text")));
    columns.insert(stmt->column_text(name_column));
  }
  return columns;
}

ReplicaResult<bool> replica_column_known(db_core::Connection& conn, std::string_view table, std::string_view column) {
  if (auto r = check_table(table); !r) return std::unexpected(r.error());
  // The statement stays in the connection's cache: one indexed lookup per check.
  return query_bool(conn, "SELECT EXISTS(SELECT 1 FROM pragma_table_info(?) WHERE name = ?)", table, column);
}

ReplicaResult<bool> replica_row_exists(db_core::Connection& conn, std::string_view table,
                                       std::string_view workspace_id, std::string_view row_id) {
  if (auto r = check_table(table); !r) return std::unexpected(r.error());
  auto routed = route_row(conn, table, workspace_id, row_id);
  if (!routed) return std::unexpected(routed.error());
  return query_bool(conn,
                    "SELECT EXISTS(SELECT 1 FROM " + replica_quote_identifier(table) +
                        " WHERE id = ? AND workspace_id = ?)",
                    routed->row_id, routed->route.library_workspace_id);
}

ReplicaResult<void> replica_row_create(db_core::Connection& conn, std::string_view table,
                                       std::string_view workspace_id, std::string_view row_id) {
  if (auto r = check_table(table); !r) return r;
  auto routed = route_row(conn, table, workspace_id, row_id);
  if (!routed) return std::unexpected(routed.error());
  auto done = execute_bound(conn,
                            "INSERT INTO " + replica_quote_identifier(table) +
                                " (id, workspace_id) VALUES (?, ?) ON CONFLICT(id) DO NOTHING",
                            routed->row_id, routed->route.library_workspace_id);
  if (!done) return std::unexpected(done.error());
  return {};
}

ReplicaResult<void> replica_row_delete(db_core::Connection& conn, std::string_view table,
                                       std::string_view workspace_id, std::string_view row_id) {
  if (auto r = check_table(table); !r) return r;
  auto routed = route_row(conn, table, workspace_id, row_id);
  if (!routed) return std::unexpected(routed.error());
  auto done = execute_bound(conn, "DELETE FROM " + replica_quote_identifier(table) + " WHERE id = ? AND workspace_id = ?",
                            routed->row_id, routed->route.library_workspace_id);
  if (!done) return std::unexpected(done.error());
  return {};
}

ReplicaResult<std::optional<nlohmann::json>> replica_column_read(db_core::Connection& conn, std::string_view table,
                                                                 std::string_view workspace_id,
                                                                 std::string_view row_id, std::string_view column,
                                                                 const ColumnSet* columns) {
  if (auto r = check_column(conn, table, column, columns); !r) return std::unexpected(r.error());
  auto routed = route_row(conn, table, workspace_id, row_id);
  if (!routed) return std::unexpected(routed.error());
  nlohmann::json value;
  {
    auto stmt = prepare_bound(conn,
                              "SELECT " + replica_quote_identifier(column) + " FROM " + replica_quote_identifier(table) +
                                  " WHERE id = ? AND workspace_id = ? LIMIT 1",
                              routed->row_id, routed->route.library_workspace_id);
    if (!stmt) return std::unexpected(stmt.error());
    auto row = stmt->step();
    if (!row) return db_fail(row);
    if (!*row) return std::optional<nlohmann::json>();
    auto read = replica_value_json(*stmt, 0);
    if (!read) return std::unexpected(read.error());
    value = std::move(*read);
  }
  auto outbound = library_outbound_value(conn, routed->route, table, routed->row_id, column, std::move(value));
  if (!outbound) return std::unexpected(outbound.error());
  return std::optional<nlohmann::json>(std::move(*outbound));
}

ReplicaResult<std::optional<nlohmann::json>> replica_field_read(db_core::Connection& conn, std::string_view table,
                                                                std::string_view workspace_id,
                                                                std::string_view row_id, std::string_view field,
                                                                const ColumnSet* columns) {
  const auto chunked = replica_chunked_field_parse(table, field);
  if (chunked.form == ChunkedField::Form::plain)
    return replica_column_read(conn, table, workspace_id, row_id, field, columns);
  auto words = replica_column_read(conn, table, workspace_id, row_id, kTranscriptWordsField, columns);
  if (!words || !*words) return words;
  const auto array = replica_words_array(**words);
  const auto chunks = array ? replica_words_chunks(*array) : std::vector<nlohmann::json>();
  return std::optional<nlohmann::json>(
      replica_chunk_field_value(chunks, chunked.form == ChunkedField::Form::index, chunked.index));
}

ReplicaResult<void> replica_column_write(db_core::Connection& conn, std::string_view table,
                                         std::string_view workspace_id, std::string_view row_id,
                                         std::string_view column, const nlohmann::json& value,
                                         const ColumnSet* columns) {
  // A row's key columns are never replicated fields: a record naming them would move the row.
  if (column == "id" || column == "workspace_id") return replica_fail(ReplicaError::Kind::InvalidTableOrField);
  if (auto r = check_column(conn, table, column, columns); !r) return r;
  auto routed = route_row(conn, table, workspace_id, row_id);
  if (!routed) return std::unexpected(routed.error());
  const auto local_value = replica_route_value_to_local(routed->route, table, column, value);
  auto stmt = conn.prepare_cached("UPDATE " + replica_quote_identifier(table) + " SET " +
                                  replica_quote_identifier(column) + " = ? WHERE id = ? AND workspace_id = ?");
  if (!stmt) return db_fail(stmt);
  if (auto r = replica_value_bind(*stmt, 1, local_value); !r) return r;
  if (auto r = stmt->bind_text(2, routed->row_id); !r) return db_fail(r);
  if (auto r = stmt->bind_text(3, routed->route.library_workspace_id); !r) return db_fail(r);
  if (auto r = stmt->run(); !r) return db_fail(r);
  if (conn.changes() != 1) return replica_fail(ReplicaError::Kind::InvalidRow);
  return {};
}

ReplicaResult<bool> replica_row_changed_locally(db_core::Connection& conn, const e2ee::WorkspaceKeyRing& ring,
                                                const LocalStateMap& records, std::string_view workspace_id,
                                                std::string_view table, std::string_view row_id, bool exists,
                                                ValueTagCache* cache, const ColumnSet* columns) {
  bool row_record_seen = false;
  for (const auto& [id, record] : records) {
    if (record.workspace_id != workspace_id || record.table_name != table || record.row_id != row_id) continue;
    if (record.field_name == kReplicaRowField) {
      row_record_seen = true;
      const bool matches = exists ? tag_matches(ring, record, false, nlohmann::json(true), cache)
                                  : tag_matches(ring, record, true, nlohmann::json(nullptr), cache);
      if (!matches) return true;
      continue;
    }
    if (!exists) continue;
    auto current = replica_field_read(conn, table, workspace_id, row_id, record.field_name, columns);
    if (!current) {
      // A field this build does not know cannot be compared: the row counts as changed.
      if (current.error().kind() == ReplicaError::Kind::InvalidTableOrField) return true;
      return std::unexpected(current.error());
    }
    if (!*current) return true;
    if (!tag_matches(ring, record, false, **current, cache)) return true;
  }
  return exists ? !row_record_seen : false;
}

}  // namespace db_app
