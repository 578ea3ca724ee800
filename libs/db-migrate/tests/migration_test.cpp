#include <gtest/gtest.h>

#include "db-migrate/migration.hpp"

namespace db_migrate {
namespace {

std::expected<std::vector<ResolvedMigration>, MigrationError> resolve(std::vector<MigrationStep> steps) {
  return resolve_migration_steps(steps, is_synced_table);
}

TEST(ResolveMigrationSteps, ParsesVersionAndDescription) {
  auto resolved = resolve({{"+7_x", "SELECT 1;", std::nullopt},
                           {"20260713164500_repair_empty_session_titles", "SELECT 2;", "sessions"},
                           {"3_first", "SELECT 3;", std::nullopt}});
  ASSERT_TRUE(resolved.has_value());
  ASSERT_EQ(resolved->size(), 3u);
  EXPECT_EQ((*resolved)[0].migration.version, 3);
  EXPECT_EQ((*resolved)[1].migration.version, 7);
  EXPECT_EQ((*resolved)[1].migration.description, "x");
  EXPECT_EQ((*resolved)[2].migration.description, "repair_empty_session_titles");
  EXPECT_EQ((*resolved)[2].step.synced_table, "sessions");
  EXPECT_EQ((*resolved)[2].migration.checksum, sha384_digest("SELECT 2;"));
}

TEST(ResolveMigrationSteps, RefusesMalformedIds) {
  for (std::string_view id : {"0_x", "-3_x", "_x", "7_", "7", "7a_x", "+_x", "99999999999999999999_x", " 7_x"}) {
    auto resolved = resolve({{id, "", std::nullopt}});
    ASSERT_FALSE(resolved.has_value()) << id;
    EXPECT_EQ(resolved.error().to_string(),
              "migration step id " + std::string(id) +
                  " must match <VERSION>_<DESCRIPTION> with a positive integer version");
  }
}

TEST(ResolveMigrationSteps, RefusesDuplicatesAndUnsyncedAlterTables) {
  auto duplicate = resolve({{"5_a", "", std::nullopt}, {"05_b", "", std::nullopt}});
  ASSERT_FALSE(duplicate.has_value());
  EXPECT_EQ(duplicate.error().to_string(), "migration version 5 is declared by both 5_a and 05_b");

  // The table is checked before the id.
  auto unsynced = resolve({{"bad", "", "calendars"}});
  ASSERT_FALSE(unsynced.has_value());
  EXPECT_EQ(unsynced.error().to_string(), "rezavoviv alter step bad targets non-synced table calendars");
}

TEST(ResolveMigrationSteps, NoTransactionIsAnExactPrefix) {
  struct Case {
    std::string_view sql;
    bool expected;
  };
  for (auto [sql, expected] : {Case{"-- no-transaction anything\nSELECT 1;", true}, Case{" -- no-transaction", false},
                               Case{"\n-- no-transaction", false}, Case{"-- NO-TRANSACTION", false}}) {
    auto resolved = resolve({{"1_a", sql, std::nullopt}});
    ASSERT_TRUE(resolved.has_value());
    EXPECT_EQ((*resolved)[0].migration.no_transaction, expected) << sql;
  }
}

TEST(IsBreakingMigration, OnlyInTheOpeningCommentBlock) {
  EXPECT_TRUE(is_breaking_migration("-- header\r\n\n  -- breaking  \nSELECT 1;"));
  EXPECT_FALSE(is_breaking_migration("SELECT 1;\n-- breaking\n"));
  EXPECT_FALSE(is_breaking_migration("-- breaking change ahead\nSELECT 1;"));
  EXPECT_FALSE(is_breaking_migration("-\n-- breaking\n"));
}

}  // namespace
}  // namespace db_migrate
