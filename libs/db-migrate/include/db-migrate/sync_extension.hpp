#pragma once
// The sync extension's SQL functions that wrap structural changes of a synced table.
// Each call runs on the caller's connection and, when one is open, its transaction.
#include <expected>
#include <string>
#include <string_view>

#include "db-core/sqlite.hpp"

namespace db_migrate {

class SyncExtensionError {
 public:
  explicit SyncExtensionError(db_core::Error error) : error_(std::move(error)) {}
  const db_core::Error& database_error() const { return error_; }
  std::string to_string() const { return "sync extension call failed: " + error_.to_string(); }

 private:
  db_core::Error error_;
};

std::expected<bool, SyncExtensionError> rezavoviv_is_enabled(db_core::Connection& conn, std::string_view table);
std::expected<void, SyncExtensionError> rezavoviv_begin_alter(db_core::Connection& conn, std::string_view table);
std::expected<void, SyncExtensionError> rezavoviv_commit_alter(db_core::Connection& conn, std::string_view table);

}  // namespace db_migrate
