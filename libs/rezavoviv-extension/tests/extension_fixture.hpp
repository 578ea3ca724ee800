#pragma once
// Plain temp SQLite files with the extension loaded through the C API, as the database layer loads it.
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "db-core/sqlite.hpp"

namespace rezavoviv_ext_test {

inline db_core::Connection open_with_extension(const std::filesystem::path& file) {
  auto conn = db_core::Connection::open({.path = file});
  if (!conn) throw std::runtime_error(conn.error().to_string());
  sqlite3_db_config(conn->raw(), SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 1, nullptr);
  char* error = nullptr;
  const int rc = sqlite3_load_extension(conn->raw(), REZAVOVIV_EXTENSION_PATH, "sqlite3_rezavoviv_init", &error);
  sqlite3_db_config(conn->raw(), SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
  if (rc != SQLITE_OK) {
    std::string message = error ? error : "no message";
    sqlite3_free(error);
    throw std::runtime_error("loading the extension failed: " + message);
  }
  return std::move(*conn);
}

inline void run(db_core::Connection& conn, const std::string& sql) {
  auto done = conn.execute(sql);
  ASSERT_TRUE(done.has_value()) << sql << ": " << done.error().to_string();
}

inline std::int64_t integer(db_core::Connection& conn, const std::string& sql) {
  auto stmt = conn.prepare(sql);
  if (!stmt) throw std::runtime_error(stmt.error().to_string());
  auto row = stmt->step();
  if (!row || !*row) throw std::runtime_error("no row: " + sql);
  return stmt->column_int64(0);
}

inline std::optional<std::string> text(db_core::Connection& conn, const std::string& sql) {
  auto stmt = conn.prepare(sql);
  if (!stmt) throw std::runtime_error(stmt.error().to_string());
  auto row = stmt->step();
  if (!row || !*row || stmt->column_type(0) == db_core::ValueType::null) return std::nullopt;
  return stmt->column_text(0);
}

// The error of a statement that must fail.
inline db_core::Error failure(db_core::Connection& conn, const std::string& sql) {
  auto stmt = conn.prepare(sql);
  if (!stmt) return stmt.error();
  auto row = stmt->step();
  if (row) throw std::runtime_error("statement succeeded: " + sql);
  return row.error();
}

constexpr const char* kRecordsTable =
    "CREATE TABLE e2ee_records (id TEXT PRIMARY KEY NOT NULL, workspace_id TEXT NOT NULL DEFAULT '', "
    "payload TEXT NOT NULL DEFAULT '', updated_at TEXT) STRICT";

}  // namespace rezavoviv_ext_test
