// The front-end policy on the sync extension's tables and functions: no front-end statement writes,
// alters or drops them, the capture triggers still write the change table, reading stays allowed.
#include "front_end_authorizer.hpp"

#include <sqlite3.h>

#include <gtest/gtest.h>

namespace db_plugin {
namespace {

using db_core::AuthorizerVerdict;

AuthorizerVerdict verdict(int action, const char* arg1, const char* arg2 = nullptr, const char* trigger = nullptr) {
  return front_end_verdict({action, arg1, arg2, "main", trigger}, TransactionControl::allowed);
}

TEST(FrontEndAuthorizer, TheSyncExtensionsTablesAndFunctionsStayTheEngines) {
  for (const char* table : {"rezavoviv_settings", "rezavoviv_site_id", "rezavoviv_table_settings",
                            "rezavoviv_schema_versions", "rezavoviv_changes", "REZAVOVIV_CHANGES"}) {
    for (int action : {SQLITE_INSERT, SQLITE_UPDATE, SQLITE_DELETE, SQLITE_DROP_TABLE})
      EXPECT_EQ(verdict(action, table), AuthorizerVerdict::deny) << table << " " << action;
    EXPECT_EQ(verdict(SQLITE_ALTER_TABLE, "main", table), AuthorizerVerdict::deny) << table;
    EXPECT_EQ(verdict(SQLITE_READ, table, "value"), AuthorizerVerdict::allow) << table;
  }
  // A write of the front end to a synced table fires the capture trigger, which may write its entry.
  EXPECT_EQ(verdict(SQLITE_INSERT, "rezavoviv_changes", nullptr, "rezavoviv__e2ee_records__insert"),
            AuthorizerVerdict::allow);
  EXPECT_EQ(verdict(SQLITE_INSERT, "e2ee_records"), AuthorizerVerdict::allow);
  for (const char* function : {"rezavoviv_set", "rezavoviv_network_send_changes", "rezavoviv_init"})
    EXPECT_EQ(verdict(SQLITE_FUNCTION, nullptr, function), AuthorizerVerdict::deny) << function;
  EXPECT_EQ(verdict(SQLITE_FUNCTION, nullptr, "json_array"), AuthorizerVerdict::allow);
}

}  // namespace
}  // namespace db_plugin
