// The plain-table row and field operations of the apply step, and the local change check. Names come
// from received records: a table must be one of the replicated tables and a column one of that table's
// columns before either reaches a statement, double-quoted.
#include <algorithm>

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

bool tag_matches(const e2ee::WorkspaceKeyRing& ring, const LocalStateRecord& record, bool deleted,
                 const nlohmann::json& value, ValueTagCache* cache) {
  return replica_value_tag_matches(ring, record.table_name, record.row_id, record.field_name, deleted, value,
                                   record.value_tag, cache);
}

constexpr std::size_t kCachedTagTextBytes = 4096;

// A chunk pseudo-field's value (a chunk, or the count) from the column's current value.
nlohmann::json chunk_value(const nlohmann::json& words, const ChunkedField& chunked) {
  const auto array = replica_words_array(words);
  const auto chunks = array ? replica_words_chunks(*array) : std::vector<nlohmann::json>();
  return replica_chunk_field_value(chunks, chunked.form == ChunkedField::Form::index, chunked.index);
}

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

ReplicaResult<bool> replica_row_exists(db_core::Connection& conn, const LibraryRoute& route, std::string_view table,
                                       std::string_view row_id) {
  if (auto r = check_table(table); !r) return std::unexpected(r.error());
  return query_bool(conn,
                    "SELECT EXISTS(SELECT 1 FROM " + replica_quote_identifier(table) +
                        " WHERE id = ? AND workspace_id = ?)",
                    replica_route_row_id(route, table, row_id), route.library_workspace_id);
}

ReplicaResult<bool> replica_row_exists(db_core::Connection& conn, std::string_view table,
                                       std::string_view workspace_id, std::string_view row_id) {
  if (auto r = check_table(table); !r) return std::unexpected(r.error());
  auto route = replica_library_route(conn, workspace_id);
  if (!route) return std::unexpected(route.error());
  return replica_row_exists(conn, *route, table, row_id);
}

ReplicaResult<void> replica_row_create(db_core::Connection& conn, const LibraryRoute& route, std::string_view table,
                                       std::string_view row_id) {
  if (auto r = check_table(table); !r) return r;
  auto done = execute_bound(conn,
                            "INSERT INTO " + replica_quote_identifier(table) +
                                " (id, workspace_id) VALUES (?, ?) ON CONFLICT(id) DO NOTHING",
                            replica_route_row_id(route, table, row_id), route.library_workspace_id);
  if (!done) return std::unexpected(done.error());
  return {};
}

ReplicaResult<void> replica_row_create(db_core::Connection& conn, std::string_view table,
                                       std::string_view workspace_id, std::string_view row_id) {
  if (auto r = check_table(table); !r) return r;
  auto route = replica_library_route(conn, workspace_id);
  if (!route) return std::unexpected(route.error());
  return replica_row_create(conn, *route, table, row_id);
}

ReplicaResult<void> replica_row_delete(db_core::Connection& conn, const LibraryRoute& route, std::string_view table,
                                       std::string_view row_id) {
  if (auto r = check_table(table); !r) return r;
  auto done = execute_bound(conn, "DELETE FROM " + replica_quote_identifier(table) + " WHERE id = ? AND workspace_id = ?",
                            replica_route_row_id(route, table, row_id), route.library_workspace_id);
  if (!done) return std::unexpected(done.error());
  return {};
}

ReplicaResult<void> replica_row_delete(db_core::Connection& conn, std::string_view table,
                                       std::string_view workspace_id, std::string_view row_id) {
  if (auto r = check_table(table); !r) return r;
  auto route = replica_library_route(conn, workspace_id);
  if (!route) return std::unexpected(route.error());
  return replica_row_delete(conn, *route, table, row_id);
}

ReplicaResult<std::optional<nlohmann::json>> replica_column_read(db_core::Connection& conn, const LibraryRoute& route,
                                                                 std::string_view table, std::string_view row_id,
                                                                 std::string_view column, const ColumnSet* columns) {
  if (auto r = check_column(conn, table, column, columns); !r) return std::unexpected(r.error());
  const auto local_row_id = replica_route_row_id(route, table, row_id);
  nlohmann::json value;
  {
    auto stmt = prepare_bound(conn,
                              "SELECT " + replica_quote_identifier(column) + " FROM " + replica_quote_identifier(table) +
                                  " WHERE id = ? AND workspace_id = ? LIMIT 1",
                              local_row_id, route.library_workspace_id);
    if (!stmt) return std::unexpected(stmt.error());
    auto row = stmt->step();
    if (!row) return db_fail(row);
    if (!*row) return std::optional<nlohmann::json>();
    auto read = replica_value_json(*stmt, 0);
    if (!read) return std::unexpected(read.error());
    value = std::move(*read);
  }
  auto outbound = library_outbound_value(conn, route, table, local_row_id, column, std::move(value));
  if (!outbound) return std::unexpected(outbound.error());
  return std::optional<nlohmann::json>(std::move(*outbound));
}

ReplicaResult<std::optional<nlohmann::json>> replica_column_read(db_core::Connection& conn, std::string_view table,
                                                                 std::string_view workspace_id,
                                                                 std::string_view row_id, std::string_view column,
                                                                 const ColumnSet* columns) {
  if (auto r = check_table(table); !r) return std::unexpected(r.error());
  auto route = replica_library_route(conn, workspace_id);
  if (!route) return std::unexpected(route.error());
  return replica_column_read(conn, *route, table, row_id, column, columns);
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
  return std::optional<nlohmann::json>(chunk_value(**words, chunked));
}

ReplicaResult<void> replica_column_write(db_core::Connection& conn, const LibraryRoute& route, std::string_view table,
                                         std::string_view row_id, std::string_view column, const nlohmann::json& value,
                                         const ColumnSet* columns) {
  // A row's key columns are never replicated fields: a record naming them would move the row.
  if (column == "id" || column == "workspace_id") return replica_fail(ReplicaError::Kind::InvalidTableOrField);
  if (auto r = check_column(conn, table, column, columns); !r) return r;
  const auto local_value = replica_route_value_to_local(route, table, column, value);
  auto stmt = conn.prepare_cached("UPDATE " + replica_quote_identifier(table) + " SET " +
                                  replica_quote_identifier(column) + " = ? WHERE id = ? AND workspace_id = ?");
  if (!stmt) return db_fail(stmt);
  if (auto r = replica_value_bind(*stmt, 1, local_value); !r) return r;
  if (auto r = stmt->bind_text(2, replica_route_row_id(route, table, row_id)); !r) return db_fail(r);
  if (auto r = stmt->bind_text(3, route.library_workspace_id); !r) return db_fail(r);
  if (auto r = stmt->run(); !r) return db_fail(r);
  if (conn.changes() != 1) return replica_fail(ReplicaError::Kind::InvalidRow);
  return {};
}

ReplicaResult<void> replica_column_write(db_core::Connection& conn, std::string_view table,
                                         std::string_view workspace_id, std::string_view row_id,
                                         std::string_view column, const nlohmann::json& value,
                                         const ColumnSet* columns) {
  if (auto r = check_table(table); !r) return r;
  auto route = replica_library_route(conn, workspace_id);
  if (!route) return std::unexpected(route.error());
  return replica_column_write(conn, *route, table, row_id, column, value, columns);
}

ReplicaResult<std::optional<ReplicaRowValues>> replica_row_read(db_core::Connection& conn, const LibraryRoute& route,
                                                                std::string_view table, std::string_view row_id,
                                                                const std::set<std::string, std::less<>>& fields,
                                                                const ColumnSet& columns) {
  if (auto r = check_table(table); !r) return std::unexpected(r.error());
  // Each field's column once, in name order; a field this table lacks is not read.
  std::vector<std::string> read;
  for (const auto& field : fields) {
    const auto chunked = replica_chunked_field_parse(table, field);
    const std::string column(chunked.form == ChunkedField::Form::plain ? std::string_view(field) : kTranscriptWordsField);
    if (columns.contains(column) && std::find(read.begin(), read.end(), column) == read.end()) read.push_back(column);
  }
  std::string sql = "SELECT 1";
  for (const auto& column : read) sql += ", " + replica_quote_identifier(column);
  sql += " FROM " + replica_quote_identifier(table) + " WHERE id = ? AND workspace_id = ? LIMIT 1";
  const auto local_row_id = replica_route_row_id(route, table, row_id);
  ReplicaRowValues values;
  {
    auto stmt = prepare_bound(conn, sql, local_row_id, route.library_workspace_id);
    if (!stmt) return std::unexpected(stmt.error());
    auto row = stmt->step();
    if (!row) return db_fail(row);
    if (!*row) return std::optional<ReplicaRowValues>();
    for (std::size_t i = 0; i < read.size(); ++i) {
      auto value = replica_value_json(*stmt, static_cast<int>(i + 1));
      if (!value) return std::unexpected(value.error());
      values.columns.emplace(read[i], std::move(*value));
    }
  }
  for (auto& [column, value] : values.columns) {
    auto outbound = library_outbound_value(conn, route, table, local_row_id, column, std::move(value));
    if (!outbound) return std::unexpected(outbound.error());
    value = std::move(*outbound);
  }
  return std::optional<ReplicaRowValues>(std::move(values));
}

std::optional<nlohmann::json> ReplicaRowValues::field(std::string_view table, std::string_view field) const {
  const auto chunked = replica_chunked_field_parse(table, field);
  const auto found = columns.find(chunked.form == ChunkedField::Form::plain ? field : kTranscriptWordsField);
  if (found == columns.end()) return std::nullopt;
  if (chunked.form == ChunkedField::Form::plain) return found->second;
  return chunk_value(found->second, chunked);
}

bool replica_row_changed_from(const e2ee::WorkspaceKeyRing& ring, const LocalStateMap& records,
                              std::string_view workspace_id, std::string_view table, std::string_view row_id,
                              bool exists, const ReplicaRowValues* current, ValueTagCache* cache) {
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
    // Gone since it was reported existing, or a field this build does not know: changed.
    if (!current) return true;
    const auto value = current->field(table, record.field_name);
    if (!value || !tag_matches(ring, record, false, *value, cache)) return true;
  }
  return exists ? !row_record_seen : false;
}

std::set<std::string, std::less<>> replica_row_recorded_fields(const LocalStateMap& records,
                                                               std::string_view workspace_id, std::string_view table,
                                                               std::string_view row_id) {
  std::set<std::string, std::less<>> fields;
  for (const auto& [id, record] : records)
    if (record.workspace_id == workspace_id && record.table_name == table && record.row_id == row_id &&
        record.field_name != kReplicaRowField)
      fields.insert(record.field_name);
  return fields;
}

ReplicaResult<bool> replica_row_changed_locally(db_core::Connection& conn, const e2ee::WorkspaceKeyRing& ring,
                                                const LocalStateMap& records, std::string_view workspace_id,
                                                std::string_view table, std::string_view row_id, bool exists,
                                                ValueTagCache* cache, const ColumnSet* columns) {
  std::optional<ReplicaRowValues> current;
  if (exists) {
    const auto fields = replica_row_recorded_fields(records, workspace_id, table, row_id);
    if (!fields.empty()) {
      ColumnSet read_columns;
      if (columns) {
        read_columns = *columns;
      } else {
        auto listed = replica_table_columns(conn, table);
        if (!listed) return std::unexpected(listed.error());
        read_columns = std::move(*listed);
      }
      auto route = replica_library_route(conn, workspace_id);
      if (!route) return std::unexpected(route.error());
      auto read = replica_row_read(conn, *route, table, row_id, fields, read_columns);
      if (!read) return std::unexpected(read.error());
      current = std::move(*read);
    } else {
      current.emplace();  // no field to read: the row's existence is what was reported
    }
  }
  return replica_row_changed_from(ring, records, workspace_id, table, row_id, exists, current ? &*current : nullptr,
                                  cache);
}

}  // namespace db_app
