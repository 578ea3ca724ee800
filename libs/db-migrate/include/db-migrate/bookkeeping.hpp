#pragma once
// The bookkeeping table `_sqlx_migrations`: one row per applied migration.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "db-core/sqlite.hpp"
#include "db-migrate/error.hpp"
#include "db-migrate/migration.hpp"

namespace db_migrate {

inline constexpr std::string_view kBookkeepingTable = "_sqlx_migrations";

struct AppliedMigration {
  std::int64_t version = 0;
  std::vector<std::uint8_t> checksum;
};

// The table's create statement; adoption creates the table with the same text.
inline constexpr std::string_view kCreateBookkeepingTable =
    "CREATE TABLE IF NOT EXISTS _sqlx_migrations (\n"
    "    version BIGINT PRIMARY KEY,\n"
    "    description TEXT NOT NULL,\n"
    "    installed_on TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,\n"
    "    success BOOLEAN NOT NULL,\n"
    "    checksum BLOB NOT NULL,\n"
    "    execution_time BIGINT NOT NULL\n"
    ")";

std::expected<void, MigrationError> ensure_bookkeeping_table(db_core::Connection& conn);
std::expected<std::optional<std::int64_t>, MigrationError> first_failed_version(db_core::Connection& conn);
std::expected<std::vector<AppliedMigration>, MigrationError> list_applied_migrations(db_core::Connection& conn);

// Applied versions that the list lacks fail unless they lie above `latest` (a newer build's).
std::expected<void, MigrationError> validate_applied_migrations(std::span<const AppliedMigration> applied,
                                                                std::span<const ResolvedMigration> resolved,
                                                                std::int64_t latest);

// Inserts a successful row; `execution_time_ns` is -1 until measured, 0 for rows recorded
// without applying the script.
std::expected<void, db_core::Error> insert_bookkeeping_row(db_core::Connection& conn, std::int64_t version,
                                                           std::string_view description,
                                                           std::span<const std::uint8_t> checksum,
                                                           std::int64_t execution_time_ns);

}  // namespace db_migrate
