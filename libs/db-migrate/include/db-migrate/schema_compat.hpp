#pragma once
// The schema compatibility floor `_crvn_schema_compat`: the lowest migration version a
// build must include to open the file. It only moves up.
#include <cstdint>
#include <expected>

#include "db-core/sqlite.hpp"
#include "db-migrate/error.hpp"

namespace db_migrate {

std::expected<void, db_core::Error> ensure_schema_compat_table(db_core::Connection& conn);
// Fails with the database's no-row error when the row is missing.
std::expected<std::int64_t, db_core::Error> read_schema_floor(db_core::Connection& conn);
std::expected<void, MigrationError> check_schema_floor(std::int64_t floor, std::int64_t latest);
std::expected<void, db_core::Error> raise_schema_floor(db_core::Connection& conn, std::int64_t version);

}  // namespace db_migrate
