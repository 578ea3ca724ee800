#pragma once
// A migrated app.db with the binding helpers the binding, claim and projection tests share, and a
// cancel signal that a statement of the code under test sets (through a temporary trigger calling
// `test_cancel()`), so a cancellation lands at a chosen point of a synchronous run.
#include <sqlite3.h>

#include <string>

#include "../fixture.hpp"
#include "db-app/e2ee/cooperative.hpp"

namespace db_app::testing {

class RezavovivTest : public DatabaseTest {
 public:
  void SetUp() override {
    DatabaseTest::SetUp();
    migrate();
    sqlite3_create_function_v2(
        conn().raw(), "test_cancel", 0, SQLITE_UTF8, &cancel_,
        [](sqlite3_context* context, int, sqlite3_value**) {
          static_cast<CancelSignal*>(sqlite3_user_data(context))->cancel();
          sqlite3_result_null(context);
        },
        nullptr, nullptr, nullptr);
  }

  // The cancel signal is set by the first `event` ("AFTER INSERT ON t", "AFTER UPDATE ON t") the code
  // makes.
  void cancel_on(const std::string& event) {
    exec("CREATE TEMP TRIGGER test_cancel_trigger " + event + " BEGIN SELECT test_cancel(); END");
  }

  std::string binding_json() {
    return text("SELECT value_json FROM sync_state WHERE id = 'rezavoviv_workspace_binding'");
  }
  std::string local_workspace() {
    return text("SELECT json_extract(value_json, '$.workspace_id') FROM sync_state "
                "WHERE id = 'rezavoviv_workspace_binding'");
  }
  void set_binding(const std::string& value_json) {
    exec("UPDATE sync_state SET value_json = '" + value_json + "' WHERE id = 'rezavoviv_workspace_binding'");
  }

  CancelSignal cancel_;
};

inline constexpr const char* kAccount = "11111111-2222-4333-8444-555555555555";
inline constexpr const char* kOtherAccount = "99999999-8888-4777-8666-555555555555";
inline constexpr const char* kNil = "00000000-0000-0000-0000-000000000000";

}  // namespace db_app::testing
