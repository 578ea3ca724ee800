#include "db-app/rezavoviv/binding.hpp"
#include "support.hpp"

namespace db_app::testing {
namespace {

class ClaimTest : public RezavovivTest {
 public:
  RezavovivResult<void> claim(const std::string& account = kAccount) {
    return rezavoviv_workspace_claim(conn(), account, cancel_);
  }
  std::string claimed_binding() {
    return std::string(R"({"workspace_id":")") + kAccount + R"(","account_user_id":")" + kAccount + R"("})";
  }
  // What a refused or cancelled claim must leave exactly as it was.
  std::vector<std::string> snapshot() {
    std::vector<std::string> all;
    for (const auto table : rezavoviv_synced_tables())
      for (auto& row : rows("SELECT * FROM " + std::string(table) + " ORDER BY id"))
        all.push_back(std::string(table) + ":" + row);
    for (auto& row : rows("SELECT id, value_json FROM app_settings ORDER BY id")) all.push_back(row);
    for (auto& row : rows("SELECT id, value_json FROM sync_state ORDER BY id")) all.push_back(row);
    for (auto& row : rows("SELECT * FROM local_library_connections")) all.push_back(row);
    return all;
  }
};

TEST_F(ClaimTest, RowsUnderTheLocalWorkspaceOrNoneMoveToTheAccount) {
  const auto local = local_workspace();
  // 300 sessions take pages of 128, 128 and 44; 128 tags a full page and an empty one.
  exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
       "INSERT INTO sessions (id, workspace_id) SELECT printf('s%03d', i), CASE WHEN i % 2 THEN '" + local +
       "' ELSE '' END FROM n");
  exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 128) "
       "INSERT INTO tags (id, workspace_id, name) SELECT printf('t%03d', i), '', printf('tag %d', i) FROM n");
  exec("INSERT INTO session_documents (id, workspace_id, session_id) VALUES ('d1', '" + local + "', 's001')");
  exec("INSERT INTO folders (id, workspace_id) VALUES ('f1', '" + std::string(kAccount) + "')");

  ASSERT_TRUE(claim(std::string("  ") + kAccount).has_value());
  EXPECT_EQ(binding_json(), claimed_binding());
  for (const auto table : rezavoviv_synced_tables()) {
    SCOPED_TRACE(table);
    EXPECT_EQ(integer("SELECT count(*) FROM " + std::string(table) + " WHERE workspace_id <> '" + kAccount + "'"), 0);
  }
  EXPECT_EQ(integer("SELECT count(*) FROM sessions"), 300);
  EXPECT_EQ(integer("SELECT count(*) FROM tags"), 128);
  // Every moved row is queued for publication under the account's workspace.
  EXPECT_EQ(integer("SELECT count(*) FROM e2ee_dirty_rows WHERE table_name = 'sessions' AND workspace_id = '" +
                    std::string(kAccount) + "'"),
            300);

  // A second claim for the same account only reads.
  const auto before = snapshot();
  ASSERT_TRUE(claim().has_value());
  EXPECT_EQ(snapshot(), before);
}

TEST_F(ClaimTest, ARowOfAThirdWorkspaceRefusesTheClaimBeforeAnythingMoves) {
  const auto local = local_workspace();
  exec("INSERT INTO action_items (id, workspace_id) VALUES ('a1', '" + local + "')");
  exec("INSERT INTO daily_notes (id, workspace_id) VALUES ('n1', '')");
  exec("INSERT INTO tags (id, workspace_id, name) VALUES ('t1', 'someone-else', 'x')");
  const auto before = snapshot();
  auto claimed = claim();
  ASSERT_FALSE(claimed.has_value());
  EXPECT_EQ(claimed.error().to_string(), "tags contains rows owned by a different RezavOviv workspace");
  EXPECT_EQ(snapshot(), before);
}

TEST_F(ClaimTest, ThePlaceholderIdentityIsMergedIntoTheAccount) {
  const std::string a = local_workspace();
  const std::string x = kAccount;
  exec("INSERT INTO humans (id, workspace_id, owner_user_id, name, email, phone, pinned, pin_order, metadata_json, "
       "created_at, updated_at, deleted_at) VALUES "
       "('" + a + "', '" + a + "', '" + a + "', 'Me', 'me@example.com', '', 1, 4, '{\"a\":1}', '2026-01-01', "
       "'2026-03-01', '2026-04-01'), "
       "('" + x + "', '', '', 'Real', '', '555', 0, NULL, '{}', '2026-02-01', '2026-02-15', NULL), "
       "('" + kNil + "', '', '" + kNil + "', 'Nobody', '', '', 0, NULL, '{}', '2026-01-05', '2026-01-05', NULL)");
  exec("INSERT INTO sessions (id, workspace_id, owner_user_id) VALUES ('s1', '', '" + a + "'), ('s2', '', '" + a +
       "'), ('s3', '', '" + kNil + "')");
  exec("INSERT INTO session_participants (id, session_id, human_id, deleted_at) VALUES "
       "('p1', 's1', '" + a + "', NULL), ('p2', 's1', '" + x + "', NULL), "
       "('p3', 's2', '" + a + "', NULL), ('p4', 's2', '" + a + "', NULL), "
       "('p5', 's3', '" + a + "', '2025-01-01')");
  exec("INSERT INTO action_items (id, assignee_human_id, created_by, updated_by) VALUES ('ai1', '" + a + "', '" + a +
       "', 'colleague')");

  ASSERT_TRUE(claim().has_value());
  EXPECT_EQ(rows("SELECT id, workspace_id, owner_user_id, name, email, phone, pinned, pin_order, metadata_json, "
                 "created_at, updated_at, deleted_at FROM humans"),
            std::vector<std::string>{x + "|" + x + "|" + x +
                                     "|Real|me@example.com|555|1|4|{\"a\":1}|2026-01-01|2026-03-01|<null>"});
  EXPECT_EQ(rows("SELECT id, human_id, deleted_at IS NOT NULL FROM session_participants ORDER BY id"),
            (std::vector<std::string>{"p1|" + x + "|1", "p2|" + x + "|0", "p3|" + x + "|0", "p4|" + x + "|1",
                                      "p5|" + x + "|1"}));
  EXPECT_EQ(text("SELECT deleted_at FROM session_participants WHERE id = 'p5'"), "2025-01-01");
  EXPECT_EQ(text("SELECT deleted_at = updated_at FROM session_participants WHERE id = 'p1'"), "1");
  EXPECT_EQ(rows("SELECT owner_user_id FROM sessions ORDER BY id"), (std::vector<std::string>{x, x, x}));
  EXPECT_EQ(rows("SELECT assignee_human_id, created_by, updated_by FROM action_items"),
            std::vector<std::string>{x + "|" + x + "|colleague"});
}

TEST_F(ClaimTest, ACancellationAnywhereLeavesTheDatabaseAsItWas) {
  const auto local = local_workspace();
  exec("INSERT INTO humans (id, workspace_id, name) VALUES ('" + local + "', '" + local + "', 'Me')");
  exec("INSERT INTO action_items (id, workspace_id) VALUES ('a1', '" + local + "')");
  exec("INSERT INTO sessions (id, workspace_id, owner_user_id) VALUES ('s1', '', '" + local + "')");
  exec("INSERT INTO session_participants (id, session_id, human_id) VALUES ('p1', 's1', '" + local + "')");
  const auto before = snapshot();
  for (const std::string event : {"BEFORE UPDATE ON sessions", "AFTER INSERT ON humans",
                                  "AFTER UPDATE ON session_participants", "AFTER UPDATE ON sync_state", ""}) {
    SCOPED_TRACE(event);
    cancel_ = CancelSignal();
    if (event.empty())
      cancel_.cancel();
    else
      cancel_on(event);
    auto claimed = claim();
    ASSERT_FALSE(claimed.has_value());
    EXPECT_EQ(claimed.error().to_string(), "RezavOviv workspace claim was cancelled");
    EXPECT_EQ(conn().transaction_depth(), 0u);
    if (!event.empty()) exec("DROP TRIGGER test_cancel_trigger");
    EXPECT_EQ(snapshot(), before);
  }
}

TEST_F(ClaimTest, ALibraryOfTheAccountIsSwitchedToAndOthersRefuse) {
  const auto library = local_workspace();
  exec("INSERT INTO sessions (id, workspace_id) VALUES ('s1', '" + library + "')");
  exec("INSERT INTO local_library_connections (account_user_id, library_workspace_id) VALUES ('" +
       std::string(kOtherAccount) + "', '" + library + "')");
  const auto before = snapshot();
  auto refused = claim();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().to_string(), "this local database is already bound to a different account");
  EXPECT_EQ(snapshot(), before);

  exec("INSERT INTO local_library_connections (account_user_id, library_workspace_id) VALUES ('" +
       std::string(kAccount) + "', '" + library + "')");
  const auto stored = binding_json();
  ASSERT_TRUE(claim().has_value());
  EXPECT_EQ(binding_json(), stored);
  EXPECT_EQ(text("SELECT workspace_id FROM sessions"), library);
  EXPECT_EQ(rows("SELECT account_user_id FROM local_library_connections WHERE active = 1"),
            std::vector<std::string>{kAccount});
}

}  // namespace
}  // namespace db_app::testing
