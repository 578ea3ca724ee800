#include "db-app/rezavoviv/projection.hpp"

#include <functional>

#include "base/uuid.hpp"

#include "support.hpp"

namespace db_app::testing {
namespace {

RezavovivWorkspaceProjectionEntry entry(const std::string& id, const std::string& kind, const std::string& role) {
  return {.id = id,
          .owner_user_id = kind == "personal" ? std::string(kAccount) : "owner-of-" + id,
          .kind = kind,
          .name = "",
          .membership_id = "m-" + id,
          .role = role,
          .membership_created_at = "2026-01-02",
          .membership_updated_at = "2026-01-03",
          .created_at = "2026-01-01",
          .updated_at = "2026-01-04"};
}

RezavovivWorkspaceProjection projection_of(std::vector<RezavovivWorkspaceProjectionEntry> shared) {
  RezavovivWorkspaceProjection projection{.account_user_id = kAccount, .personal_workspace_id = kAccount, .workspaces = {}};
  projection.workspaces.push_back(entry(kAccount, "personal", "owner"));
  for (auto& e : shared) projection.workspaces.push_back(std::move(e));
  return projection;
}

class ProjectionTest : public RezavovivTest {
 public:
  void SetUp() override {
    RezavovivTest::SetUp();
    set_binding(std::string(R"({"workspace_id":")") + kAccount + R"(","account_user_id":")" + kAccount + R"("})");
  }
  RezavovivResult<RezavovivWorkspaceChange> evict(const RezavovivWorkspaceProjection& p) {
    return rezavoviv_projection_evict_lost(conn(), p, cancel_);
  }
  RezavovivResult<std::optional<std::string>> replace(const RezavovivWorkspaceProjection& p, bool marker = false) {
    return rezavoviv_projection_replace(conn(), p, cancel_, marker);
  }
  void sessions_in(const std::string& workspace, int count, const std::string& prefix) {
    exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(count) +
         ") INSERT INTO sessions (id, workspace_id) SELECT printf('" + prefix + "%03d', i), '" + workspace +
         "' FROM n");
  }
  void member_of(const std::string& id, const std::string& workspace, const std::string& user,
                 const std::string& deleted_at = "NULL") {
    exec("INSERT INTO workspaces (id) VALUES ('" + workspace + "') ON CONFLICT DO NOTHING");
    exec("INSERT INTO workspace_memberships (id, workspace_id, user_id, deleted_at) VALUES ('" + id + "', '" +
         workspace + "', '" + user + "', " + deleted_at + ")");
  }
  std::int64_t queued(const std::string& workspace) {
    return integer("SELECT count(*) FROM rezavoviv_session_evictions WHERE workspace_id = '" + workspace + "'");
  }
  // A stored recovery state that passes every check of its reader.
  void store_recovery_state(const std::string& account, const std::string& workspace, const std::string& generation) {
    RezavovivRecoveryState state{.protocol_version = 1,
                                 .generation = generation,
                                 .account_user_id = account,
                                 .workspace_id = workspace,
                                 .key_id = "k1",
                                 .phase = RezavovivRecoveryPhase::need_barrier_insert,
                                 .barrier_id = "b1",
                                 .barrier_payload = "sealed-barrier",
                                 .barrier_payload_hash = recovery_barrier_payload_hash("sealed-barrier")};
    exec("INSERT INTO sync_state (id, value_json) VALUES ('rezavoviv_full_resync_recovery_v1', '" +
         rezavoviv_recovery_state_to_json(state) + "') ON CONFLICT(id) DO UPDATE SET value_json = excluded.value_json");
  }
  std::string pending() {
    auto found = rows("SELECT value_json FROM sync_state WHERE id = 'rezavoviv_full_resync_pending'");
    return found.empty() ? "<none>" : found.front();
  }
};

TEST_F(ProjectionTest, LostWorkspacesAreQueuedAndTheTablesCopyTheProjection) {
  member_of("m-personal", kAccount, kAccount);
  member_of("m-b", "ws-b", kAccount);
  member_of("m-a", "ws-a", kAccount);
  member_of("m-other-user", "ws-c", kOtherAccount);
  member_of("m-left", "ws-d", kAccount, "'2026-01-01'");
  sessions_in("ws-a", 300, "a");  // pages of 128, 128 and 44
  sessions_in("ws-b", 128, "b");  // a full page, then an empty one
  sessions_in("ws-c", 2, "c");
  sessions_in("ws-d", 2, "d");
  exec("UPDATE sessions SET deleted_at = '2026-01-01' WHERE id = 'a002'");
  exec("INSERT INTO rezavoviv_session_evictions (session_id, workspace_id, queued_at, attempt_count, "
       "last_attempt_at, last_error) VALUES ('a001', 'ws-z', '2000-01-01', 3, '2000-01-02', 'boom')");

  const auto only_personal = projection_of({});
  auto change = evict(only_personal);
  ASSERT_TRUE(change.has_value()) << change.error().to_string();
  EXPECT_EQ(*change, (RezavovivWorkspaceChange{.gained = {}, .lost = {"ws-a", "ws-b"}}));
  EXPECT_EQ(queued("ws-a"), 300);
  EXPECT_EQ(queued("ws-b"), 128);
  EXPECT_EQ(integer("SELECT count(*) FROM rezavoviv_session_evictions"), 428);
  EXPECT_EQ(rows("SELECT workspace_id, queued_at > '2000-01-01', attempt_count, last_attempt_at, last_error "
                 "FROM rezavoviv_session_evictions WHERE session_id = 'a001'"),
            std::vector<std::string>{"ws-a|1|0|<null>|"});

  auto marker = replace(only_personal);
  ASSERT_TRUE(marker.has_value()) << marker.error().to_string();
  EXPECT_EQ(*marker, std::nullopt);
  EXPECT_EQ(rows("SELECT id, owner_user_id, kind, name, created_at, updated_at, deleted_at FROM workspaces"),
            std::vector<std::string>{std::string(kAccount) + "|" + kAccount + "|personal||2026-01-01|2026-01-04|<null>"});
  EXPECT_EQ(rows("SELECT id, workspace_id, user_id, role, created_at, updated_at, deleted_at FROM workspace_memberships"),
            std::vector<std::string>{"m-" + std::string(kAccount) + "|" + kAccount + "|" + kAccount +
                                     "|owner|2026-01-02|2026-01-03|<null>"});
  EXPECT_EQ(queued("ws-a"), 300);

  // Back in ws-a: gained (no live membership is left), and its 300 queued sessions withdrawn.
  const auto with_a = projection_of({entry("ws-a", "shared", "member")});
  change = evict(with_a);
  ASSERT_TRUE(change.has_value());
  EXPECT_EQ(*change, (RezavovivWorkspaceChange{.gained = {"ws-a"}, .lost = {}}));
  ASSERT_TRUE(replace(with_a).has_value());
  EXPECT_EQ(queued("ws-a"), 0);
  EXPECT_EQ(queued("ws-b"), 128);
  EXPECT_EQ(rows("SELECT id FROM workspaces ORDER BY id"), (std::vector<std::string>{kAccount, "ws-a"}));
}

// The account's memberships are read in pages too: 129 live ones (two pages) are all found.
TEST_F(ProjectionTest, EveryLiveMembershipCounts) {
  exec("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 128) "
       "INSERT INTO workspace_memberships (id, workspace_id, user_id) SELECT printf('m%03d', i), printf('ws-%03d', i), '" +
       std::string(kAccount) + "' FROM n");
  auto change = evict(projection_of({entry("ws-005", "shared", "member")}));
  ASSERT_TRUE(change.has_value());
  EXPECT_EQ(change->gained, std::vector<std::string>{kAccount});
  ASSERT_EQ(change->lost.size(), 128u);
  EXPECT_EQ(change->lost.front(), "ws-000");
  EXPECT_EQ(change->lost.back(), "ws-128");
}

TEST_F(ProjectionTest, ThePendingMarkerFollowsTheStoredRecoveryState) {
  const auto projection = projection_of({});
  exec("INSERT INTO sync_state (id, value_json) VALUES ('rezavoviv_full_resync_pending', '\"old\"')");
  auto none = replace(projection, false);
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(*none, std::nullopt);
  EXPECT_EQ(pending(), "\"old\"");

  auto fresh = replace(projection, true);
  ASSERT_TRUE(fresh.has_value() && fresh->has_value());
  EXPECT_EQ(base::uuid_canonical_text(**fresh), **fresh);
  EXPECT_EQ(pending(), "\"" + **fresh + "\"");

  store_recovery_state(kAccount, kAccount, "gen-1");
  auto resumed = replace(projection, false);
  ASSERT_TRUE(resumed.has_value());
  EXPECT_EQ(*resumed, std::optional<std::string>("gen-1"));
  EXPECT_EQ(pending(), "\"gen-1\"");

  struct Refusal {
    std::string name;
    std::function<void()> store;
    std::string error;
  };
  const std::vector<Refusal> refusals = {
      {"another account", [&] { store_recovery_state(kOtherAccount, kAccount, "gen-2"); },
       "RezavOviv recovery state changed unexpectedly"},
      {"another workspace", [&] { store_recovery_state(kAccount, "ws-a", "gen-2"); },
       "RezavOviv recovery state changed unexpectedly"},
      {"malformed", [&] { exec("UPDATE sync_state SET value_json = '{}' WHERE id = 'rezavoviv_full_resync_recovery_v1'"); },
       "RezavOviv recovery state is invalid"},
  };
  const auto tables = rows("SELECT * FROM workspaces UNION ALL SELECT * FROM workspace_memberships");
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.name);
    r.store();
    auto refused = replace(projection_of({entry("ws-a", "shared", "admin")}), true);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().to_string(), r.error);
    EXPECT_EQ(rows("SELECT * FROM workspaces UNION ALL SELECT * FROM workspace_memberships"), tables);
    EXPECT_EQ(pending(), "\"gen-1\"");
  }
}

TEST_F(ProjectionTest, RefusedProjectionsAndForeignDatabasesChangeNothing) {
  member_of("m-a", "ws-a", kAccount);
  sessions_in("ws-a", 3, "a");
  auto no_personal = projection_of({});
  no_personal.workspaces.front().kind = "shared";
  auto nil_account = projection_of({});
  nil_account.account_user_id = std::string(" ") + kNil;

  struct Case {
    std::string name;
    std::string binding;
    RezavovivWorkspaceProjection projection;
    std::string error;
  };
  const std::string claimed =
      std::string(R"({"workspace_id":")") + kAccount + R"(","account_user_id":")" + kAccount + R"("})";
  const std::vector<Case> cases = {
      {"no personal entry", claimed, no_personal, "RezavOviv workspace projection is invalid"},
      {"nil account", claimed, nil_account, "workspace ID is invalid"},
      {"unbound database", R"({"workspace_id":"local","account_user_id":null})", projection_of({}),
       "this local database is already bound to a different account"},
      {"unreadable binding", R"({"workspace_id":" "})", projection_of({}),
       "local RezavOviv workspace binding is invalid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set_binding(c.binding);
    auto evicted = evict(c.projection);
    ASSERT_FALSE(evicted.has_value());
    EXPECT_EQ(evicted.error().to_string(), c.error);
    auto replaced = replace(c.projection, true);
    ASSERT_FALSE(replaced.has_value());
    EXPECT_EQ(replaced.error().to_string(), c.error);
    EXPECT_EQ(integer("SELECT count(*) FROM rezavoviv_session_evictions"), 0);
    EXPECT_EQ(integer("SELECT count(*) FROM workspace_memberships"), 1);
    EXPECT_EQ(pending(), "<none>");
  }
}

TEST_F(ProjectionTest, ACancelledStepIsRolledBack) {
  member_of("m-a", "ws-a", kAccount);
  sessions_in("ws-a", 200, "a");
  const auto projection = projection_of({});
  const auto before = rows("SELECT * FROM workspaces UNION ALL SELECT * FROM workspace_memberships");

  cancel_.cancel();
  auto early = evict(projection);
  ASSERT_FALSE(early.has_value());
  EXPECT_EQ(early.error().to_string(), "RezavOviv workspace projection was cancelled");

  // While step 1 pages through the lost workspace's sessions.
  cancel_ = CancelSignal();
  cancel_on("AFTER INSERT ON rezavoviv_session_evictions");
  auto paging = evict(projection);
  ASSERT_FALSE(paging.has_value());
  EXPECT_EQ(paging.error().to_string(), "RezavOviv workspace projection was cancelled");
  EXPECT_EQ(integer("SELECT count(*) FROM rezavoviv_session_evictions"), 0);
  exec("DROP TRIGGER test_cancel_trigger");

  // While step 2 refills the tables.
  cancel_ = CancelSignal();
  cancel_on("AFTER INSERT ON workspace_memberships");
  auto refilling = replace(projection, true);
  ASSERT_FALSE(refilling.has_value());
  EXPECT_EQ(refilling.error().to_string(), "RezavOviv workspace projection was cancelled");
  EXPECT_EQ(rows("SELECT * FROM workspaces UNION ALL SELECT * FROM workspace_memberships"), before);
  EXPECT_EQ(pending(), "<none>");
  EXPECT_EQ(conn().transaction_depth(), 0u);
}

}  // namespace
}  // namespace db_app::testing
