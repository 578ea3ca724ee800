#include "db-app/rezavoviv/binding.hpp"

#include "base/uuid.hpp"
#include "support.hpp"

namespace db_app::testing {
namespace {

using BindingTest = RezavovivTest;

constexpr const char* kBindingInvalid = "local RezavOviv workspace binding is invalid";
constexpr const char* kOtherAccountText = "this local database is already bound to a different account";

template <class T>
std::string error_of(const RezavovivResult<T>& result) {
  return result ? "<ok>" : result.error().to_string();
}

TEST_F(BindingTest, TheRowIsMadeOnceAndOnlyByTheReadsThatMayCreateIt) {
  exec("DELETE FROM sync_state WHERE id = 'rezavoviv_workspace_binding'");
  EXPECT_EQ(rezavoviv_binding_matches_account(conn(), kAccount), false);
  EXPECT_EQ(error_of(rezavoviv_binding_require_account(conn(), kAccount)), kBindingInvalid);
  EXPECT_TRUE(rezavoviv_binding_write(conn(), {.workspace_id = "w", .account_user_id = std::nullopt}).has_value());
  EXPECT_EQ(integer("SELECT count(*) FROM sync_state WHERE id = 'rezavoviv_workspace_binding'"), 0);

  auto made = rezavoviv_binding_read(conn());
  ASSERT_TRUE(made.has_value());
  EXPECT_EQ(base::uuid_canonical_text(made->workspace_id), made->workspace_id);
  EXPECT_EQ(made->workspace_id[14], '4');
  EXPECT_EQ(made->account_user_id, std::nullopt);
  EXPECT_EQ(binding_json(), R"({"workspace_id":")" + made->workspace_id + R"(","account_user_id":null})");
  const auto stamp = text("SELECT updated_at FROM sync_state WHERE id = 'rezavoviv_workspace_binding'");
  auto again = rezavoviv_binding_ensure(conn());
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->workspace_id, made->workspace_id);
  EXPECT_EQ(text("SELECT updated_at FROM sync_state WHERE id = 'rezavoviv_workspace_binding'"), stamp);
}

TEST_F(BindingTest, AccountIdsFollowTheWorkspaceIdRule) {
  set_binding(std::string(R"({"workspace_id":")") + kAccount + R"(","account_user_id":")" + kAccount + R"("})");
  EXPECT_EQ(rezavoviv_binding_matches_account(conn(), std::string(" \t") + kAccount + "\n"), true);
  for (const std::string& bad : std::vector<std::string>{"", "   ", kNil, std::string(" ") + kNil + " "}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(error_of(rezavoviv_binding_matches_account(conn(), bad)), "workspace ID is invalid");
    EXPECT_EQ(error_of(rezavoviv_binding_bind_account(conn(), bad)), "workspace ID is invalid");
  }
  // require compares the id as given.
  EXPECT_EQ(error_of(rezavoviv_binding_require_account(conn(), std::string(" ") + kAccount)), kOtherAccountText);
}

TEST_F(BindingTest, AnUnreadableRecordFailsEveryReader) {
  for (const std::string stored : {R"({"workspace_id":"  "})", R"({"account_user_id":null})", "not json"}) {
    SCOPED_TRACE(stored);
    set_binding(stored);
    EXPECT_EQ(error_of(rezavoviv_binding_read(conn())), kBindingInvalid);
    EXPECT_EQ(error_of(rezavoviv_binding_matches_account(conn(), kAccount)), kBindingInvalid);
    EXPECT_EQ(error_of(rezavoviv_binding_require_account(conn(), kAccount)), kBindingInvalid);
    EXPECT_EQ(error_of(rezavoviv_binding_bind_account(conn(), kAccount)), kBindingInvalid);
    EXPECT_EQ(binding_json(), stored);
  }
}

TEST_F(BindingTest, BindingAnUnboundDatabaseRecordsTheAccountAndMovesNoRow) {
  const auto local = local_workspace();
  exec("INSERT INTO sessions (id, workspace_id) VALUES ('s1', '" + local + "')");
  EXPECT_EQ(rezavoviv_binding_matches_account(conn(), kAccount), false);
  EXPECT_EQ(error_of(rezavoviv_binding_require_account(conn(), kAccount)), kOtherAccountText);

  ASSERT_TRUE(rezavoviv_binding_bind_account(conn(), std::string(" ") + kAccount).has_value());
  EXPECT_EQ(binding_json(), R"({"workspace_id":")" + local + R"(","account_user_id":")" + kAccount + R"("})");
  EXPECT_EQ(text("SELECT workspace_id FROM sessions WHERE id = 's1'"), local);
  // Bound is not claimed: the workspace is still the local one.
  EXPECT_EQ(rezavoviv_binding_matches_account(conn(), kAccount), false);
  ASSERT_TRUE(rezavoviv_binding_bind_account(conn(), kAccount).has_value());
}

// A record of another account Y is detached only when Y's workspace holds no row anywhere.
TEST_F(BindingTest, RebindingFromAnotherAccountNeedsItsWorkspaceEmpty) {
  struct Case {
    std::string name;
    std::string stored_workspace;
    std::string rows;
    bool refused;
  };
  const std::string y = kOtherAccount;
  const std::vector<Case> cases = {
      {"replica record of Y", "local-ws", "INSERT INTO e2ee_records (id, workspace_id) VALUES ('r', '" + y + "')", true},
      {"transcript of Y", "local-ws", "INSERT INTO transcripts (id, workspace_id) VALUES ('t', '" + y + "')", true},
      {"nothing of Y", "local-ws", "INSERT INTO sessions (id, workspace_id) VALUES ('s', 'local-ws')", false},
      {"claimed by Y, emptied", y, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    exec("DELETE FROM e2ee_records; DELETE FROM transcripts; DELETE FROM sessions");
    const std::string stored =
        R"({"workspace_id":")" + c.stored_workspace + R"(","account_user_id":")" + y + R"("})";
    set_binding(stored);
    if (!c.rows.empty()) exec(c.rows);
    auto bound = rezavoviv_binding_bind_account(conn(), kAccount);
    if (c.refused) {
      EXPECT_EQ(error_of(bound), kOtherAccountText);
      EXPECT_EQ(binding_json(), stored);
      continue;
    }
    ASSERT_TRUE(bound.has_value()) << bound.error().to_string();
    const auto workspace = local_workspace();
    if (c.stored_workspace == y) {
      EXPECT_NE(workspace, y);
      EXPECT_EQ(base::uuid_canonical_text(workspace), workspace);
    } else {
      EXPECT_EQ(workspace, c.stored_workspace);
    }
    EXPECT_EQ(text("SELECT json_extract(value_json, '$.account_user_id') FROM sync_state "
                   "WHERE id = 'rezavoviv_workspace_binding'"),
              kAccount);
  }
}

// A local library belongs to the accounts connected to it; only the active one matches.
TEST_F(BindingTest, ALibraryAcceptsItsConnectedAccounts) {
  const auto library = local_workspace();
  exec("INSERT INTO local_library_connections (account_user_id, library_workspace_id, active) VALUES ('" +
       std::string(kAccount) + "', '" + library + "', 0)");
  const auto stored = binding_json();
  ASSERT_TRUE(rezavoviv_binding_bind_account(conn(), kAccount).has_value());
  EXPECT_EQ(binding_json(), stored);
  EXPECT_EQ(rezavoviv_binding_matches_account(conn(), kAccount), false);
  EXPECT_EQ(error_of(rezavoviv_binding_require_account(conn(), kAccount)), kOtherAccountText);

  exec("UPDATE local_library_connections SET active = 1");
  EXPECT_EQ(rezavoviv_binding_matches_account(conn(), kAccount), true);
  EXPECT_TRUE(rezavoviv_binding_require_account(conn(), kAccount).has_value());

  EXPECT_EQ(error_of(rezavoviv_binding_bind_account(conn(), kOtherAccount)), kOtherAccountText);
  EXPECT_EQ(rezavoviv_binding_matches_account(conn(), kOtherAccount), false);
  EXPECT_EQ(binding_json(), stored);
}

}  // namespace
}  // namespace db_app::testing
