#pragma once
// Migration steps as the build stores them, and their resolved records in version order.
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db-migrate/checksum.hpp"
#include "db-migrate/error.hpp"

namespace db_migrate {

// One entry of the stored list: "<version>_<description>", its script and, for a script
// that changes a table kept in step by the sync extension, that table.
struct MigrationStep {
  std::string_view id;
  std::string_view sql;
  std::optional<std::string_view> synced_table;
};

struct Migration {
  std::int64_t version = 0;
  std::string description;
  std::string_view sql;
  Sha384Digest checksum{};
  bool no_transaction = false;
};

struct ResolvedMigration {
  Migration migration;
  MigrationStep step;
};

struct StepOptions {
  std::optional<std::string> synced_table;
  bool breaking = false;
};
using StepOptionsMap = std::map<std::int64_t, StepOptions>;

// True exactly for the tables whose schema changes go through the sync extension's alter calls.
bool is_synced_table(std::string_view table);

// True when a "-- breaking" line stands in the comment block that opens the script.
bool is_breaking_migration(std::string_view sql);

// Checks every step in stored order and returns the records sorted by version, or the
// first error met.
std::expected<std::vector<ResolvedMigration>, MigrationError> resolve_migration_steps(
    std::span<const MigrationStep> steps, const std::function<bool(std::string_view)>& synced_table_test);

StepOptionsMap build_step_options(std::span<const ResolvedMigration> resolved);

}  // namespace db_migrate
