#pragma once
// The application's migration list: 86 steps in stored order.
#include <cstdint>
#include <span>
#include <string_view>

#include "db-migrate/migration.hpp"

namespace db_app {

std::span<const db_migrate::MigrationStep> app_migration_steps();

// The stored script of the migration with this version (empty when the list lacks it).
std::string_view app_migration_script(std::int64_t version);

}  // namespace db_app
