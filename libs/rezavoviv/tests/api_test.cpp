// The wrappers against stand-in functions registered on an in-memory connection: each one call with its
// arguments bound, failures passed on as Database unchanged, JSON answers read or refused.
#include "rezavoviv/api.hpp"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace rezavoviv {
namespace {

class Functions : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = db_core::Connection::open({});
    ASSERT_TRUE(opened.has_value());
    conn_.emplace(std::move(*opened));
  }

  // Every call of `name` is logged as "name(arg, ...)" and answers `answer`.
  void define(const std::string& name, std::function<void(sqlite3_context*)> answer) {
    functions_.push_back(std::make_unique<Function>(Function{this, name, std::move(answer)}));
    ASSERT_EQ(sqlite3_create_function(conn_->raw(), name.c_str(), -1, SQLITE_UTF8, functions_.back().get(), &call,
                                      nullptr, nullptr),
              SQLITE_OK);
  }

  db_core::Connection& conn() { return *conn_; }
  std::vector<std::string> calls;

 private:
  struct Function {
    Functions* self;
    std::string name;
    std::function<void(sqlite3_context*)> answer;
  };

  static void call(sqlite3_context* context, int argc, sqlite3_value** argv) {
    auto* function = static_cast<Function*>(sqlite3_user_data(context));
    std::string logged = function->name + "(";
    for (int i = 0; i < argc; ++i) {
      if (i > 0) logged += ", ";
      const auto* text = sqlite3_value_text(argv[i]);
      logged += sqlite3_value_type(argv[i]) == SQLITE_NULL ? "NULL" : reinterpret_cast<const char*>(text);
    }
    function->self->calls.push_back(logged + ")");
    function->answer(context);
  }

  // The functions outlive the connection: closing it may still call one (the process-wide close hook
  // runs rezavoviv_terminate() on every connection that closes once a sync pool was prepared).
  std::vector<std::unique_ptr<Function>> functions_;
  std::optional<db_core::Connection> conn_;
};

auto answer_int(int value) {
  return [value](sqlite3_context* c) { sqlite3_result_int(c, value); };
}
auto answer_text(std::string value) {
  return [value](sqlite3_context* c) { sqlite3_result_text(c, value.c_str(), -1, SQLITE_TRANSIENT); };
}

TEST_F(Functions, EachWrapperCallsItsFunctionWithBoundArguments) {
  for (const char* name : {"rezavoviv_is_enabled", "rezavoviv_init", "rezavoviv_begin_alter", "rezavoviv_commit_alter",
                           "rezavoviv_cleanup", "rezavoviv_set_filter", "rezavoviv_set", "rezavoviv_network_init",
                           "rezavoviv_network_set_apikey", "rezavoviv_network_set_token", "rezavoviv_network_cleanup",
                           "rezavoviv_network_logout", "rezavoviv_terminate"}) {
    define(name, answer_int(1));
  }
  define("rezavoviv_version", answer_text("1.1.2"));
  define("rezavoviv_siteid", [](sqlite3_context* c) { sqlite3_result_blob(c, "\x01\x02", 2, SQLITE_TRANSIENT); });

  EXPECT_EQ(rezavoviv_version(conn()), "1.1.2");
  EXPECT_EQ(rezavoviv_siteid(conn()), (std::vector<std::uint8_t>{1, 2}));
  EXPECT_EQ(rezavoviv_is_enabled(conn(), "e2ee_records"), true);
  const std::vector<std::function<Result<void>()>> actions = {
      [&] { return rezavoviv_init(conn(), "t"); },
      [&] { return rezavoviv_init(conn(), "t", "cls"); },
      [&] { return rezavoviv_init(conn(), "t", std::nullopt, 4); },
      [&] { return rezavoviv_init(conn(), "t", "cls", 4); },
      [&] { return rezavoviv_begin_alter(conn(), "t'; DROP TABLE x; --"); },
      [&] { return rezavoviv_commit_alter(conn(), "t"); },
      [&] { return rezavoviv_cleanup(conn(), "t"); },
      [&] { return rezavoviv_set_filter(conn(), "t", "workspace_id = 'w'"); },
      [&] { return rezavoviv_set(conn(), "send_dbversion", "12"); },
      [&] { return rezavoviv_network_init(conn(), "https://relay.example/db/acct"); },
      [&] { return rezavoviv_network_set_apikey(conn(), "key"); },
      [&] { return rezavoviv_network_set_token(conn(), "token"); },
      [&] { return rezavoviv_network_cleanup(conn()); },
      [&] { return rezavoviv_network_logout(conn()); },
      [&] { return rezavoviv_terminate(conn()); },
  };
  for (const auto& run : actions) {
    auto done = run();
    EXPECT_TRUE(done.has_value()) << done.error().to_string();
  }
  EXPECT_EQ(calls, (std::vector<std::string>{
                       "rezavoviv_version()", "rezavoviv_siteid()", "rezavoviv_is_enabled(e2ee_records)",
                       "rezavoviv_init(t)", "rezavoviv_init(t, cls)", "rezavoviv_init(t, NULL, 4)",
                       "rezavoviv_init(t, cls, 4)", "rezavoviv_begin_alter(t'; DROP TABLE x; --)",
                       "rezavoviv_commit_alter(t)", "rezavoviv_cleanup(t)",
                       "rezavoviv_set_filter(t, workspace_id = 'w')", "rezavoviv_set(send_dbversion, 12)",
                       "rezavoviv_network_init(https://relay.example/db/acct)", "rezavoviv_network_set_apikey(key)",
                       "rezavoviv_network_set_token(token)", "rezavoviv_network_cleanup()",
                       "rezavoviv_network_logout()", "rezavoviv_terminate()"}));
}

TEST_F(Functions, IsEnabledReadsZeroAsFalse) {
  define("rezavoviv_is_enabled", answer_int(0));
  EXPECT_EQ(rezavoviv_is_enabled(conn(), "t"), false);
}

TEST_F(Functions, AFailingFunctionIsADatabaseErrorWithItsCode) {
  define("rezavoviv_network_send_changes", [](sqlite3_context* c) {
    sqlite3_result_error(c, "relay answered 401: {\"errors\":[{\"status\":\"401\",\"code\":\"unauthorized\"}]}", -1);
    sqlite3_result_error_code(c, 10004);
  });
  auto sent = rezavoviv_network_send_changes(conn(), 7);
  ASSERT_FALSE(sent.has_value());
  const auto* db = std::get_if<RezavovivError::Database>(&sent.error().value());
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(db->error.code(), 10004);
  EXPECT_EQ(rezavoviv_error_kind(sent.error()), RezavovivErrorKind::auth);
  EXPECT_EQ(calls, std::vector<std::string>{"rezavoviv_network_send_changes(7)"});

  // A missing function is the statement's own error.
  auto missing = rezavoviv_version(conn());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().to_string(),
            "db_core error: error returned from database: (code: 1) no such function: rezavoviv_version");
}

TEST_F(Functions, NetworkAnswersAreReadOrRefused) {
  define("rezavoviv_network_status", answer_text(R"({"data":{"lastConfirmedVersion":3,"gaps":[]}})"));
  define("rezavoviv_network_receive_changes", answer_text(R"({"receive":{"rows":2,"tables":["t"],"complete":true}})"));
  define("rezavoviv_network_send_changes", answer_text(R"({"send":{"status":"synced"}})"));

  auto status = rezavoviv_network_status(conn());
  ASSERT_TRUE(status.has_value()) << status.error().to_string();
  EXPECT_EQ(status->last_confirmed_version, 3);
  auto received = rezavoviv_network_receive_changes(conn());
  ASSERT_TRUE(received.has_value()) << received.error().to_string();
  EXPECT_EQ(received->receive, (NetworkReceiveResult{2, {"t"}, 0, 0, true}));
  auto sent = rezavoviv_network_send_changes(conn(), 1);
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error().to_string(),
            "invalid rezavoviv network response: missing field `localVersion` at line 1 column 27");
  EXPECT_EQ(sent.error().value().index(), 2u);
  EXPECT_EQ(calls, (std::vector<std::string>{"rezavoviv_network_status()", "rezavoviv_network_receive_changes(1)",
                                             "rezavoviv_network_send_changes(1)"}));
}

}  // namespace
}  // namespace rezavoviv
