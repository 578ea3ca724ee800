#pragma once
// Preparing and binding statements in one call, for the replica and the sync binding: each argument
// binds the next parameter (texts, 64-bit integers, optional integers as NULL when absent, booleans as
// 1/0).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "db-app/e2ee/replica_error.hpp"
#include "db-core/sqlite.hpp"

namespace db_app::detail {

template <class T>
std::unexpected<ReplicaError> db_fail(const std::expected<T, db_core::Error>& result) {
  return std::unexpected(ReplicaError(result.error()));
}

inline std::expected<void, db_core::Error> bind_one(db_core::Statement& s, int i, std::string_view v) {
  return s.bind_text(i, v);
}
inline std::expected<void, db_core::Error> bind_one(db_core::Statement& s, int i, const std::string& v) {
  return s.bind_text(i, v);
}
inline std::expected<void, db_core::Error> bind_one(db_core::Statement& s, int i, const char* v) {
  return s.bind_text(i, v);
}
inline std::expected<void, db_core::Error> bind_one(db_core::Statement& s, int i, std::int64_t v) {
  return s.bind_int64(i, v);
}
inline std::expected<void, db_core::Error> bind_one(db_core::Statement& s, int i, bool v) {
  return s.bind_int64(i, v ? 1 : 0);
}
inline std::expected<void, db_core::Error> bind_one(db_core::Statement& s, int i, const std::optional<std::int64_t>& v) {
  return v ? s.bind_int64(i, *v) : s.bind_null(i);
}

// Prepares `sql` (from the connection's statement cache) and binds the arguments from parameter 1;
// errors are the database's own.
template <class... Args>
std::expected<db_core::Statement, db_core::Error> prepare_bound_sql(db_core::Connection& conn, std::string_view sql,
                                                                    const Args&... args) {
  auto stmt = conn.prepare_cached(sql);
  if (!stmt) return std::unexpected(stmt.error());
  int index = 0;
  std::expected<void, db_core::Error> bound;
  ((bound = bound ? bind_one(*stmt, ++index, args) : bound), ...);
  if (!bound) return std::unexpected(bound.error());
  return std::move(*stmt);
}

// Runs a statement that returns no rows; the number of rows it changed.
template <class... Args>
std::expected<std::int64_t, db_core::Error> execute_bound_sql(db_core::Connection& conn, std::string_view sql,
                                                              const Args&... args) {
  auto stmt = prepare_bound_sql(conn, sql, args...);
  if (!stmt) return std::unexpected(stmt.error());
  if (auto r = stmt->run(); !r) return std::unexpected(r.error());
  return conn.changes();
}

// Runs a query of one boolean column (SELECT EXISTS ...).
template <class... Args>
std::expected<bool, db_core::Error> query_bool_sql(db_core::Connection& conn, std::string_view sql,
                                                   const Args&... args) {
  auto stmt = prepare_bound_sql(conn, sql, args...);
  if (!stmt) return std::unexpected(stmt.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(db_core::Error::row_not_found());
  return stmt->column_int64(0) != 0;
}

// The first column of the first row as text, or none when there is no row.
template <class... Args>
std::expected<std::optional<std::string>, db_core::Error> query_optional_text_sql(db_core::Connection& conn,
                                                                                 std::string_view sql,
                                                                                 const Args&... args) {
  auto stmt = prepare_bound_sql(conn, sql, args...);
  if (!stmt) return std::unexpected(stmt.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<std::string>();
  return std::optional<std::string>(stmt->column_text(0));
}

// The same three with the replica's error.
template <class... Args>
ReplicaResult<db_core::Statement> prepare_bound(db_core::Connection& conn, std::string_view sql, const Args&... args) {
  auto stmt = prepare_bound_sql(conn, sql, args...);
  if (!stmt) return db_fail(stmt);
  return std::move(*stmt);
}

template <class... Args>
ReplicaResult<std::int64_t> execute_bound(db_core::Connection& conn, std::string_view sql, const Args&... args) {
  auto changed = execute_bound_sql(conn, sql, args...);
  if (!changed) return db_fail(changed);
  return *changed;
}

template <class... Args>
ReplicaResult<bool> query_bool(db_core::Connection& conn, std::string_view sql, const Args&... args) {
  auto value = query_bool_sql(conn, sql, args...);
  if (!value) return db_fail(value);
  return *value;
}

// "?, ?, ?" for n parameters (`group` repeated n times, separated by ", ").
inline std::string placeholders(std::size_t n, std::string_view group = "?") {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    if (i) out += ", ";
    out += group;
  }
  return out;
}

// Rolls the open transaction back and fails with Cancelled, or with the rollback's error.
inline std::unexpected<ReplicaError> rollback_cancelled(db_core::Connection& conn) {
  if (auto r = conn.rollback(); !r) return std::unexpected(ReplicaError(r.error()));
  return replica_fail(ReplicaError::Kind::Cancelled);
}

}  // namespace db_app::detail
