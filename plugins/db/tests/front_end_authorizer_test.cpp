// The front-end policy on the sync extension's tables and functions and on the legacy import's records:
// no front-end statement writes, alters, drops or stands in for them, the capture triggers still write
// the change table, reading stays allowed; and no temporary object stands in for any of the library's.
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

// The records the legacy clean-up deletes by: written by the import alone, and never shadowed on the
// page's connection by a temporary table or view of the same name, which the back end's reads would meet.
TEST(FrontEndAuthorizer, TheLegacyImportsRecordsAreTheBackEndsAlone) {
  for (const char* table : {"migration_import_runs", "migration_import_items", "migration_import_targets",
                            "storage_migration_state", "Storage_Migration_State"}) {
    for (int action : {SQLITE_INSERT, SQLITE_UPDATE, SQLITE_DELETE, SQLITE_DROP_TABLE})
      EXPECT_EQ(verdict(action, table), AuthorizerVerdict::deny) << table << " " << action;
    for (int action : {SQLITE_CREATE_TABLE, SQLITE_CREATE_TEMP_TABLE, SQLITE_CREATE_VIEW, SQLITE_CREATE_TEMP_VIEW})
      EXPECT_EQ(verdict(action, table), AuthorizerVerdict::deny) << table << " " << action;
    EXPECT_EQ(verdict(SQLITE_CREATE_VTABLE, table, "fts5"), AuthorizerVerdict::deny) << table;
    EXPECT_EQ(verdict(SQLITE_ALTER_TABLE, "main", table), AuthorizerVerdict::deny) << table;
    EXPECT_EQ(verdict(SQLITE_READ, table, "source_root"), AuthorizerVerdict::allow) << table;
  }
  // A temporary table of the page's own may be made, but not renamed (to one of those names, say).
  EXPECT_EQ(verdict(SQLITE_CREATE_TEMP_TABLE, "page_items"), AuthorizerVerdict::allow);
  EXPECT_EQ(verdict(SQLITE_ALTER_TABLE, "temp", "page_items"), AuthorizerVerdict::deny);
  EXPECT_EQ(verdict(SQLITE_ALTER_TABLE, "main", "tags"), AuthorizerVerdict::allow);
  EXPECT_EQ(verdict(SQLITE_CREATE_VIEW, "recent_sessions"), AuthorizerVerdict::allow);
}

// A temporary table, view or virtual table of the page's that takes the name of one of the library's
// tables or views would be read in its place by the back end on that connection.
TEST(FrontEndAuthorizer, NoTemporaryObjectTakesTheNameOfTheLibrarysTablesOrViews) {
  const std::optional<LibraryObjects> library = LibraryObjects{"sessions", "humans", "session_overview"};
  const auto temp = [&](int action, const char* name, const char* module = nullptr) {
    return front_end_verdict({action, name, module, "temp", nullptr}, TransactionControl::allowed, library);
  };
  for (const char* name : {"sessions", "SESSIONS", "Humans", "session_overview"}) {
    EXPECT_EQ(temp(SQLITE_CREATE_TEMP_TABLE, name), AuthorizerVerdict::deny) << name;
    EXPECT_EQ(temp(SQLITE_CREATE_TEMP_VIEW, name), AuthorizerVerdict::deny) << name;
    EXPECT_EQ(temp(SQLITE_CREATE_VTABLE, name, "fts5"), AuthorizerVerdict::deny) << name;
    // "CREATE TABLE temp.x" and "CREATE VIEW temp.x" are asked without the TEMP codes.
    EXPECT_EQ(temp(SQLITE_CREATE_TABLE, name), AuthorizerVerdict::deny) << name;
    EXPECT_EQ(temp(SQLITE_CREATE_VIEW, name), AuthorizerVerdict::deny) << name;
  }
  EXPECT_EQ(temp(SQLITE_CREATE_TEMP_TABLE, "page_items"), AuthorizerVerdict::allow);
  EXPECT_EQ(temp(SQLITE_CREATE_TEMP_VIEW, "sessions_of_today"), AuthorizerVerdict::allow);
  EXPECT_EQ(temp(SQLITE_CREATE_VTABLE, "page_search", "fts5"), AuthorizerVerdict::allow);
  // In main a name that is taken is SQLite's own refusal.
  EXPECT_EQ(front_end_verdict({SQLITE_CREATE_VTABLE, "sessions", "fts5", "main", nullptr}, TransactionControl::allowed, library),
            AuthorizerVerdict::allow);
  // When the library's names could not be read, no temporary object is made.
  for (int action : {SQLITE_CREATE_TEMP_TABLE, SQLITE_CREATE_TEMP_VIEW})
    EXPECT_EQ(front_end_verdict({action, "page_items", nullptr, "temp", nullptr}, TransactionControl::allowed, std::nullopt),
              AuthorizerVerdict::deny);
}

}  // namespace
}  // namespace db_plugin
