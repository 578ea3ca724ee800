#include "db-plugin/errors.hpp"

#include <gtest/gtest.h>

namespace db_plugin {
namespace {

using Kind = RezavovivRuntimeError::Kind;
using Binding = RezavovivBindingError::Kind;

TEST(DbPluginErrorTest, ShowsEachVariantsTextWithNothingAdded) {
  const struct {
    DbPluginError error;
    std::size_t variant;
    std::string text;
  } cases[] = {
      {db_core::DbCoreError(db_core::DbCoreError::Io{"disk gone"}), 0, "disk gone"},
      {db_migrate::MigrationError::database_too_new(20260916060000, 20260413020000), 1,
       "the database was created by a newer version of Brevanto: it requires migration 20260916060000, but this "
       "build only includes migrations up to 20260413020000"},
      {db_app::AppMigrationError::fixed("templates are broken"), 2, "templates are broken"},
      {DbPluginError::io("database startup was interrupted"), 3, "database startup was interrupted"},
      {db_core::Error::database(1, "no such table: nowhere"), 4,
       "error returned from database: (code: 1) no such table: nowhere"},
      {db_core::Error::pool_timed_out(), 4, "pool timed out while waiting for an open connection"},
      {db_execute::ExecuteError(db_execute::ExecuteError::InvalidQueryMethod{"ALL"}), 5, "invalid query method: ALL"},
      {db_execute::ExecuteError(db_execute::ExecuteError::InvalidQueryMethod{""}), 5, "invalid query method: "},
      {LiveQueryError(LiveQueryError::SubscriptionNotFound{"s1"}), 6, "subscription not found: s1"},
      {LiveQueryError(LiveQueryError::SendFailed{"live query renderer has closed"}), 6,
       "failed to send query event: live query renderer has closed"},
      {RezavovivRuntimeError(Kind::local_only), 7,
       "rezavoviv runtime is unavailable in local-only mode"},
      {RezavovivRuntimeError(Kind::runtime_active), 7,
       "rezavoviv runtime is active; stop it first or use rezavoviv_reconfigure"},
      {RezavovivRuntimeError(Kind::local_status_busy), 7, "rezavoviv local status is busy; try again"},
      {RezavovivBindingError(Binding::bound_to_different_account), 8,
       "this local database is already bound to a different account"},
      {RezavovivBindingError::rows_of_other_workspace("sessions"), 8,
       "sessions contains rows owned by a different RezavOviv workspace"},
      {json::Error{"missing field `sql`", 1, 9}, 9, "missing field `sql` at line 1 column 9"},
      {json::Error{"missing field `sql`"}, 9, "missing field `sql`"},
      {DbPluginError::E2eeRecoveryKeyRequired{}, 10,
       "end-to-end encryption recovery key setup is required before RezavOviv can start"},
      {DbPluginError::RezavovivActivityDeferred{}, 11, "rezavoviv_activity_deferred"},
      {DbPluginError::RezavovivConfigurationCancelled{}, 12, "rezavoviv_configuration_cancelled"},
      {DbPluginError::RezavovivActivityDrainTimeout{}, 13, "rezavoviv_activity_drain_timeout"},
      {DbPluginError::TransactionRowCountMismatch{.index = 1, .expected = 1, .actual = 0}, 14,
       "transaction statement 1 affected 0 rows; expected 1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.variant_index(), c.variant) << c.text;
    EXPECT_EQ(c.error.to_string(), c.text);
  }
}

TEST(ValidateWorkspaceIdTest, TrimsUnicodeSpaceAndRefusesEmptyOrNil) {
  const struct {
    std::string input;
    std::optional<std::string> accepted;
  } cases[] = {
      {"  4f1c2d3e-0000-4000-8000-000000000001\t", "4f1c2d3e-0000-4000-8000-000000000001"},
      {"\u3000ws-1\u00a0", "ws-1"},
      {" \n ", std::nullopt},
      {"", std::nullopt},
      {" 00000000-0000-0000-0000-000000000000 ", std::nullopt},
      {"00000000-0000-0000-0000-0000000000000", "00000000-0000-0000-0000-0000000000000"},
      {"\xff ws", "\xff ws"},  // bytes that are not UTF-8 are not white space
  };
  for (const auto& c : cases) {
    auto result = validate_workspace_id(c.input);
    if (c.accepted) {
      ASSERT_TRUE(result) << c.input;
      EXPECT_EQ(*result, *c.accepted);
    } else {
      ASSERT_FALSE(result) << c.input;
      EXPECT_EQ(result.error().to_string(), "workspace ID is invalid");
    }
  }
}

}  // namespace
}  // namespace db_plugin
