#pragma once
// Small queries and the immediate-transaction frame shared by the runner's steps.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db-app/errors.hpp"
#include "db-core/sqlite.hpp"

namespace db_app::detail {

template <class T>
using Result = std::expected<T, AppMigrationError>;

Result<bool> table_exists(db_core::Connection& conn, std::string_view table);
Result<bool> column_exists(db_core::Connection& conn, std::string_view table, std::string_view column);
// lower(hex(checksum)) of the successful bookkeeping row of `version`.
Result<std::optional<std::string>> recorded_checksum_hex(db_core::Connection& conn, std::int64_t version);
// The raw checksum of the successful bookkeeping row of `version`.
Result<std::optional<std::vector<std::uint8_t>>> recorded_checksum(db_core::Connection& conn, std::int64_t version);
Result<bool> has_successful_row(db_core::Connection& conn, std::int64_t version);

// Records a migration as applied without running it (execution time 0).
Result<void> record_migration(db_core::Connection& conn, std::int64_t version, std::string_view description,
                              std::string_view script);

// The lowercase hex SHA-384 of a script.
std::string script_checksum_hex(std::string_view script);

// Runs `body` inside BEGIN IMMEDIATE ... COMMIT; any failure rolls back.
template <class F>
Result<void> in_immediate_transaction(db_core::Connection& conn, F&& body) {
  return db_core::in_transaction(conn, std::forward<F>(body), "BEGIN IMMEDIATE");
}

inline std::unexpected<AppMigrationError> fail(db_core::Error error) {
  return std::unexpected(AppMigrationError(std::move(error)));
}
inline std::unexpected<AppMigrationError> fail_text(std::string text) {
  return std::unexpected(AppMigrationError::fixed(std::move(text)));
}

}  // namespace db_app::detail
