// The write filter's currency checks, the writable list's rewrite and the settling of the pending
// full-resync generation, on a migrated app.db.
#include "db-app/rezavoviv/resync_start.hpp"

#include "../e2ee/replica_fixture.hpp"
#include "db-app/rezavoviv/binding.hpp"
#include "db-app/rezavoviv/recovery_store.hpp"

namespace db_app {
namespace {

constexpr const char* kAccount = "3f2504e0-4f89-11d3-9a0c-0305e82c3301";
constexpr const char* kPending = "SELECT value_json FROM sync_state WHERE id = 'rezavoviv_full_resync_pending'";
constexpr const char* kChanged = "RezavOviv recovery state changed unexpectedly";
constexpr const char* kInvalid = "RezavOviv recovery state is invalid";

class ResyncStartTest : public testing::DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    migrate();
  }
  void set(const std::string& id, const std::string& value_json) {
    exec("INSERT OR REPLACE INTO sync_state (id, value_json) VALUES ('" + id + "', '" + value_json + "')");
  }
  std::string current(const std::string& workspace = kAccount) {
    auto answer = rezavoviv_writable_list_current(conn(), workspace);
    return answer ? (*answer ? "current" : "stale") : answer.error().to_string();
  }
  std::string mark(const std::string& account = kAccount, const std::string& workspace = kAccount) {
    auto marked = rezavoviv_full_resync_mark_pending(conn(), account, workspace);
    return marked ? *marked : "error: " + marked.error().to_string();
  }
  void claim() {
    ASSERT_TRUE(rezavoviv_workspace_claim(conn(), kAccount, CancelSignal{}).has_value());
  }
};

TEST_F(ResyncStartTest, TheWritableListIsCurrentOnlyWithTheMarkerAndExactlyTheWorkspace) {
  EXPECT_EQ(current("00000000-0000-0000-0000-000000000000"), "workspace ID is invalid");
  EXPECT_EQ(current(" "), "workspace ID is invalid");
  ASSERT_TRUE(rezavoviv_writable_workspaces_replace(conn(), std::string("  ") + kAccount + " ").has_value());
  EXPECT_EQ(rows("SELECT allowed_workspace_id FROM rezavoviv_writable_workspaces"), std::vector<std::string>{kAccount});
  struct Case {
    const char* name;
    std::optional<std::string> marker;
    std::vector<std::string> extra;
    std::string workspace;
    const char* answer;
  };
  const std::string upper = "3F2504E0-4F89-11D3-9A0C-0305E82C3301";
  const Case cases[] = {
      {"no marker", std::nullopt, {}, kAccount, "stale"},
      {"the current marker", "\"writable-workspaces-v1\"", {}, kAccount, "current"},
      {"the id padded", "\"writable-workspaces-v1\" ", {}, std::string(" ") + kAccount, "current"},
      {"unquoted marker", "writable-workspaces-v1", {}, kAccount, "stale"},
      {"older marker", "\"writable-workspaces-v0\"", {}, kAccount, "stale"},
      {"another id listed too", "\"writable-workspaces-v1\"", {"other"}, kAccount, "stale"},
      {"the id in other letter case", "\"writable-workspaces-v1\"", {}, upper, "stale"},
  };
  for (const auto& c : cases) {
    exec("DELETE FROM sync_state WHERE id = 'rezavoviv_write_filter_version'");
    if (c.marker) set("rezavoviv_write_filter_version", *c.marker);
    for (const auto& id : c.extra) exec("INSERT INTO rezavoviv_writable_workspaces VALUES ('" + id + "')");
    EXPECT_EQ(current(c.workspace), c.answer) << c.name;
    exec("DELETE FROM rezavoviv_writable_workspaces WHERE allowed_workspace_id <> '" + std::string(kAccount) + "'");
  }
}

TEST_F(ResyncStartTest, TheFilterIsInstalledWhenEveryEnabledTableCarriesIt) {
  const std::vector<rezavoviv::RezavovivTableSpec> tables{{.table_name = "sessions", .enabled = true},
                                                          {.table_name = "tags", .enabled = true},
                                                          {.table_name = "folders", .enabled = false}};
  EXPECT_EQ(rezavoviv_write_filter_installed(conn(), tables).value(), false);  // no settings table yet
  exec("CREATE TABLE rezavoviv_table_settings (tbl_name TEXT, col_name TEXT, key TEXT, value TEXT)");
  const std::string filter(kRezavovivWriteFilter);
  exec("INSERT INTO rezavoviv_table_settings VALUES ('SESSIONS', '*', 'filter', '" + filter + "')");
  EXPECT_EQ(rezavoviv_write_filter_installed(conn(), tables).value(), false);  // tags lacks it
  exec("INSERT INTO rezavoviv_table_settings VALUES ('tags', '*', 'filter', 'workspace_id = 1')");
  EXPECT_EQ(rezavoviv_write_filter_installed(conn(), tables).value(), false);  // another filter
  exec("UPDATE rezavoviv_table_settings SET value = '" + filter + "' WHERE tbl_name = 'tags'");
  EXPECT_EQ(rezavoviv_write_filter_installed(conn(), tables).value(), true);  // folders is disabled
}

TEST_F(ResyncStartTest, AFailedRewriteKeepsTheListItHad) {
  ASSERT_TRUE(rezavoviv_writable_workspaces_replace(conn(), kAccount).has_value());
  exec("CREATE TRIGGER refuse BEFORE INSERT ON rezavoviv_writable_workspaces BEGIN SELECT RAISE(ABORT, 'refused'); END");
  EXPECT_FALSE(rezavoviv_writable_workspaces_replace(conn(), "other").has_value());
  EXPECT_EQ(rows("SELECT allowed_workspace_id FROM rezavoviv_writable_workspaces"), std::vector<std::string>{kAccount});
}

TEST_F(ResyncStartTest, MarkingStartsReusesOrRefusesAGeneration) {
  EXPECT_EQ(mark(""), "error: workspace ID is invalid");
  EXPECT_EQ(mark(kAccount, " "), std::string("error: ") + kInvalid);
  EXPECT_EQ(mark(), "error: this local database is already bound to a different account");  // not yet claimed
  claim();

  // Neither row: both reset keys go and a fresh generation is stored.
  set("rezavoviv_full_resync_reset_applied", "true");
  set("rezavoviv_full_resync_receive_only_reset_applied", "true");
  const auto fresh = mark();
  EXPECT_EQ(fresh.size(), 36u);
  EXPECT_EQ(rows(kPending), std::vector<std::string>{"\"" + fresh + "\""});
  EXPECT_EQ(integer("SELECT count(*) FROM sync_state WHERE id LIKE 'rezavoviv_full_resync_%reset_applied'"), 0);

  // A marker alone is reused; the reset keys written meanwhile stay.
  set("rezavoviv_full_resync_reset_applied", "true");
  EXPECT_EQ(mark(), fresh);
  EXPECT_EQ(integer("SELECT count(*) FROM sync_state WHERE id = 'rezavoviv_full_resync_reset_applied'"), 1);

  // A stored state for that generation is resumed; one the marker contradicts is refused.
  ASSERT_TRUE(rezavoviv_recovery_state_begin(conn(), fresh, kAccount, kAccount, testing::key_of(1)).has_value());
  EXPECT_EQ(mark(), fresh);
  struct Case {
    const char* name;
    std::string pending;
    std::string workspace;
    std::string error;
  };
  const Case refusals[] = {
      {"the marker names another generation", "\"other\"", kAccount, kChanged},
      {"the marker is bare text", "other", kAccount, kInvalid},
      {"the state is another workspace's", "\"" + fresh + "\"", "another-workspace", kChanged},
  };
  for (const auto& c : refusals) {
    set("rezavoviv_full_resync_pending", c.pending);
    const auto before = rows("SELECT id || '=' || value_json FROM sync_state ORDER BY id");
    EXPECT_EQ(mark(kAccount, c.workspace), "error: " + c.error) << c.name;
    EXPECT_EQ(rows("SELECT id || '=' || value_json FROM sync_state ORDER BY id"), before) << c.name;
  }
  set("rezavoviv_full_resync_pending", "\"" + fresh + "\"");
  exec("UPDATE sync_state SET value_json = '{' WHERE id = 'rezavoviv_full_resync_recovery_v1'");
  EXPECT_EQ(mark(), std::string("error: ") + kInvalid);
}

}  // namespace
}  // namespace db_app
