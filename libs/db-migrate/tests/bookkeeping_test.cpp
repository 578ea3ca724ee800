#include <gtest/gtest.h>

#include "db-migrate/bookkeeping.hpp"

namespace db_migrate {
namespace {

TEST(ValidateAppliedMigrations, UnknownVersionsFailOnlyBelowTheLatest) {
  std::vector<MigrationStep> steps{{"10_a", "", std::nullopt}, {"20_b", "", std::nullopt}};
  auto resolved = resolve_migration_steps(steps, is_synced_table);
  ASSERT_TRUE(resolved.has_value());
  std::vector<AppliedMigration> below{{10, {}}, {15, {}}, {20, {}}};
  EXPECT_EQ(validate_applied_migrations(below, *resolved, 20).error().to_string(),
            "migration 15 was previously applied but is missing in the resolved migrations");
  std::vector<AppliedMigration> above{{10, {}}, {20, {}}, {25, {}}};
  EXPECT_TRUE(validate_applied_migrations(above, *resolved, 20).has_value());
}

}  // namespace
}  // namespace db_migrate
