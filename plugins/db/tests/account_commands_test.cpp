// bind_rezavoviv_account and connect_local_library on a temp app.db migrated by the real migrations:
// who may claim the binding, the canonical account ids, the lock preflight, and what a library
// connection writes (connections, schema floor, queued rows) or refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include <async/testing.hpp>
#include <nlohmann/json.hpp>

#include "db-plugin/account_commands.hpp"
#include "fixture.hpp"

namespace db_plugin {
namespace {

using testing::Database;

constexpr const char* kAccountA = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* kAccountB = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";
constexpr const char* kAccountC = "3f2504e0-4f89-11d3-9a0c-0305e82c3301";
constexpr const char* kLibrary = "9b2c7d1e-0f4a-4c3b-8e5d-6a7b8c9d0e1f";

class AccountCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime_ = std::make_shared<DbRuntime>(*database_.db);
    ASSERT_TRUE(database_.run(db_runtime_ready(runtime_)).has_value());
  }

  void exec(const std::string& sql) {
    auto done = database_.run(database_.db->run([&](db_core::Connection& conn) { return conn.execute(sql); }));
    ASSERT_TRUE(done.has_value()) << sql << ": " << done.error().to_string();
  }
  // The first column of every row, as text ("" for null).
  std::vector<std::string> column(const std::string& sql) {
    auto rows = database_.run(database_.db->run([&](db_core::Connection& conn) -> std::expected<std::vector<std::string>, db_core::Error> {
      auto stmt = conn.prepare(sql);
      if (!stmt) return std::unexpected(stmt.error());
      std::vector<std::string> out;
      for (;;) {
        auto row = stmt->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) return out;
        out.push_back(stmt->column_text(0));
      }
    }));
    EXPECT_TRUE(rows.has_value()) << sql;
    return rows.value_or(std::vector<std::string>{});
  }
  std::optional<nlohmann::json> binding() {
    auto values = column("SELECT value_json FROM sync_state WHERE id = 'rezavoviv_workspace_binding'");
    if (values.empty()) return std::nullopt;
    return nlohmann::json::parse(values.front());
  }
  void store_binding(const std::string& workspace, const std::optional<std::string>& account) {
    nlohmann::ordered_json value{{"workspace_id", workspace}, {"account_user_id", nullptr}};
    if (account) value["account_user_id"] = *account;
    exec("DELETE FROM sync_state WHERE id = 'rezavoviv_workspace_binding'");
    exec("INSERT INTO sync_state (id, value_json) VALUES ('rezavoviv_workspace_binding', '" + value.dump() + "')");
  }

  // "true", "false" or the error's text.
  std::string bind(const std::string& account) {
    auto bound = database_.run(bind_rezavoviv_account(runtime_, account));
    return bound ? (*bound ? "true" : "false") : bound.error().to_string();
  }
  // "null" or the error's text.
  std::string connect(const std::string& account, const std::string& expected) {
    auto connected = database_.run(connect_local_library(runtime_, account, expected));
    return connected ? "null" : connected.error().to_string();
  }

  Database database_;
  std::shared_ptr<DbRuntime> runtime_;
};

std::string upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}


TEST_F(AccountCommandsTest, AnUnboundDatabaseIsBoundOnceToTheAccountInItsCanonicalForm) {
  exec("DELETE FROM sync_state WHERE id = 'rezavoviv_workspace_binding'");
  ASSERT_EQ(bind("  {" + upper(kAccountA) + "}  "), "true");
  const auto first = binding();
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["account_user_id"], kAccountA);
  EXPECT_EQ((*first)["workspace_id"].get<std::string>().size(), 36u);
  EXPECT_NE((*first)["workspace_id"], kAccountA);
  ASSERT_EQ(bind(kAccountA), "true");
  EXPECT_EQ(binding(), first);
}

// Every id the rest of the system could not compare as a UUID is refused before anything is stored.
TEST_F(AccountCommandsTest, AnAccountIdThatIsNoUuidIsAnInvalidWorkspaceId) {
  exec("DELETE FROM sync_state WHERE id = 'rezavoviv_workspace_binding'");
  for (const std::string& id : std::vector<std::string>{"", "   ", "alice@example.com",
                                                        "00000000-0000-0000-0000-000000000000",
                                                        std::string(kAccountA) + "0"}) {
    EXPECT_EQ(bind(id), "workspace ID is invalid") << id;
  }
  EXPECT_FALSE(binding());
}

struct TakeOverCase {
  const char* name;
  std::string old_workspace;
  std::string setup;  // SQL run before the call
  bool bound;
  bool new_workspace;  // the binding gets a fresh workspace id
};

// A binding of account A taken over by B: refused while A's personal rows are here or the workspace
// is another account's library; otherwise B owns it, with a new workspace when the old one was A's
// personal workspace.
TEST_F(AccountCommandsTest, AnotherAccountsBindingIsTakenOverOnlyWhenItLeftNothingBehind) {
  const std::vector<TakeOverCase> cases = {
      {"personal rows left", kAccountA,
       std::string("INSERT INTO sessions (id, workspace_id, title) VALUES ('s1', '") + kAccountA + "', 'kept')", false,
       false},
      {"records left", kAccountA,
       std::string("INSERT INTO e2ee_records (id, workspace_id) VALUES ('r1', '") + kAccountA + "')",
       false, false},
      {"another account's library", kLibrary,
       std::string("INSERT INTO local_library_connections (account_user_id, library_workspace_id) VALUES ('") +
           kAccountC + "', '" + kLibrary + "')",
       false, false},
      {"personal workspace left empty", kAccountA, "", true, true},
      {"library workspace left empty", kLibrary, "", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    exec("DELETE FROM sessions; DELETE FROM e2ee_records; DELETE FROM local_library_connections");
    store_binding(c.old_workspace, kAccountA);
    if (!c.setup.empty()) exec(c.setup);
    ASSERT_EQ(bind(kAccountB), c.bound ? "true" : "false");
    const auto after = binding();
    ASSERT_TRUE(after);
    EXPECT_EQ((*after)["account_user_id"], c.bound ? kAccountB : kAccountA);
    if (c.new_workspace)
      EXPECT_NE((*after)["workspace_id"], c.old_workspace);
    else
      EXPECT_EQ((*after)["workspace_id"], c.old_workspace);
  }
}

TEST_F(AccountCommandsTest, ALibraryConnectedToTheAccountIsAcceptedAsItIs) {
  store_binding(kLibrary, kAccountA);
  exec(std::string("INSERT INTO local_library_connections (account_user_id, library_workspace_id) VALUES ('") +
       kAccountC + "', '" + kLibrary + "')");
  EXPECT_EQ(bind(kAccountB), "false");
  EXPECT_EQ(bind(kAccountC), "true");
  EXPECT_EQ((*binding())["account_user_id"], kAccountA);
}

TEST_F(AccountCommandsTest, AnUnreadableBindingIsInvalid) {
  exec("UPDATE sync_state SET value_json = '[\"x\"]' WHERE id = 'rezavoviv_workspace_binding'");
  EXPECT_EQ(bind(kAccountA), "local RezavOviv workspace binding is invalid");
}

// A statement holding the data access gate keeps the preflight from both locks: it gives up after 2 s
// (on the paused clock) and holds neither afterwards.
TEST_F(AccountCommandsTest, TheLockPreflightGivesUpAfterTwoSeconds) {
  auto outcome = async::testing::run_paused([](std::shared_ptr<DbRuntime> runtime) -> async::Task<std::string> {
    auto statement = co_await runtime->data_access_gate().read();
    const auto started = async::Clock::global().now();
    auto bound = co_await bind_rezavoviv_account(runtime, kAccountA);
    const auto waited = async::Clock::global().now() - started;
    EXPECT_EQ(waited, std::chrono::seconds(2));
    EXPECT_TRUE(runtime->control_lock().try_lock().has_value());
    co_return bound ? std::string("(no error)") : bound.error().to_string();
  }(runtime_));
  EXPECT_EQ(outcome, "RezavOviv account binding lock preflight timed out");
  EXPECT_EQ(bind(kAccountA), "true");
}

TEST_F(AccountCommandsTest, ConnectingQueuesTheLibraryForTheAccountAndRaisesTheSchemaFloor) {
  store_binding(kLibrary, std::nullopt);
  exec(std::string("INSERT INTO sessions (id, workspace_id, title) VALUES ('s1', '") + kLibrary + "', 'mine')");
  exec(std::string("INSERT OR REPLACE INTO humans (id, workspace_id, name) VALUES ('") + kLibrary + "', '" + kLibrary +
       "', 'Me'), ('h2', '" + kLibrary + "', 'Other')");
  exec("DELETE FROM e2ee_dirty_rows");
  ASSERT_EQ(connect(" " + upper(kAccountB) + " ", kLibrary), "null");

  EXPECT_EQ(column("SELECT account_user_id || ':' || library_workspace_id || ':' || active FROM local_library_connections"),
            std::vector<std::string>{std::string(kAccountB) + ":" + kLibrary + ":1"});
  EXPECT_EQ(column("SELECT min_supported_version >= 20260916043000 FROM _crvn_schema_compat"), std::vector<std::string>{"1"});
  const auto queued = column(std::string("SELECT table_name || ':' || row_id FROM e2ee_dirty_rows WHERE workspace_id = '") +
                             kAccountB + "' AND table_name IN ('sessions', 'humans') ORDER BY 1");
  EXPECT_EQ(queued, (std::vector<std::string>{"humans:" + std::string(kAccountB), "humans:h2", "sessions:s1"}));

  // Connected again: nothing new written, every library row queued once more.
  const auto generations = column("SELECT sum(generation) FROM e2ee_dirty_rows WHERE workspace_id = '" +
                                  std::string(kAccountB) + "'");
  ASSERT_EQ(connect(kAccountB, kLibrary), "null");
  EXPECT_EQ(column("SELECT count(*) FROM local_library_connections"), std::vector<std::string>{"1"});
  EXPECT_NE(column("SELECT sum(generation) FROM e2ee_dirty_rows WHERE workspace_id = '" + std::string(kAccountB) + "'"),
            generations);
}

TEST_F(AccountCommandsTest, ConnectingTheLibrarysOwnAccountLeavesTheSchemaFloor) {
  store_binding(kAccountA, kAccountA);
  const auto floor = column("SELECT min_supported_version FROM _crvn_schema_compat");
  ASSERT_EQ(connect(kAccountA, kAccountA), "null");
  EXPECT_EQ(column("SELECT min_supported_version FROM _crvn_schema_compat"), floor);
}

TEST_F(AccountCommandsTest, ConnectingRefusesWithoutChangingAnything) {
  store_binding(kLibrary, std::nullopt);
  const std::string upper_library = upper(kLibrary);
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"not-a-uuid", kLibrary, "E2EE account ID is invalid"},
      {"00000000-0000-0000-0000-000000000000", kLibrary, "workspace ID is invalid"},
      {kAccountB, upper_library, "this local database is already bound to a different account"},
      {kAccountB, std::string(kLibrary) + " ", "this local database is already bound to a different account"},
  };
  for (const auto& [account, expected, text] : cases) EXPECT_EQ(connect(account, expected), text) << account;
  EXPECT_EQ(column("SELECT count(*) FROM local_library_connections"), std::vector<std::string>{"0"});

  // An account id that names a shared workspace here, and an account already connected to another
  // library: refused, the rows as they were.
  const std::vector<std::pair<std::string, std::string>> held = {
      {"INSERT INTO workspaces (id, owner_user_id, kind) VALUES ('" + std::string(kAccountB) + "', 'x', 'shared')",
       "DELETE FROM workspaces WHERE id = '" + std::string(kAccountB) + "'"},
      {"INSERT INTO local_library_connections (account_user_id, library_workspace_id) VALUES ('" +
           std::string(kAccountB) + "', 'another-library')",
       "DELETE FROM local_library_connections"},
  };
  for (const auto& [setup, undo] : held) {
    exec(setup);
    EXPECT_EQ(connect(kAccountB, kLibrary), "this local database is already bound to a different account") << setup;
    EXPECT_EQ(column("SELECT count(*) FROM local_library_connections WHERE library_workspace_id = '" +
                     std::string(kLibrary) + "'"),
              std::vector<std::string>{"0"});
    exec(undo);
  }

  // Without a stored binding the one the read makes has a fresh id, so it is refused and rolled back.
  exec("DELETE FROM sync_state WHERE id = 'rezavoviv_workspace_binding'");
  EXPECT_EQ(connect(kAccountB, kLibrary), "this local database is already bound to a different account");
  EXPECT_FALSE(binding());
}

TEST_F(AccountCommandsTest, ConnectingGivesWayToAnActivityAndResetsTheReplica) {
  store_binding(kLibrary, std::nullopt);
  runtime_->e2ee_sync()->replica_set_configured({});
  runtime_->e2ee_sync()->register_rezavoviv_activity("capture", "s1:t1");
  EXPECT_EQ(connect(kAccountB, kLibrary), "rezavoviv_activity_deferred");
  EXPECT_EQ(runtime_->e2ee_sync()->replica_state(), db_sync::ReplicaState::off);
  EXPECT_EQ(column("SELECT count(*) FROM local_library_connections"), std::vector<std::string>{"0"});
}

}  // namespace
}  // namespace db_plugin
