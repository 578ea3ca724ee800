// The migrations that move data rather than schema, each run on a file migrated up to just before it:
// the preferences seeded from the settings a bound device had, the webhook endpoints paused where the
// local API they belonged to was off, and sync's rows moved out of the settings.
#include "fixture.hpp"

namespace db_app::testing {
namespace {

using DataMigrationsTest = DatabaseTest;

constexpr std::int64_t kBackfillFromSettings = 20260810120200;
constexpr std::int64_t kBackfillFromLegacyDocuments = 20260810120300;
constexpr std::int64_t kDropApiKeys = 20260811100000;

struct Setting {
  std::string id;
  std::string value_json;
  std::string updated_at;
};

const Setting kBinding{"rezavoviv_workspace_binding", R"({"workspace_id":"W","account_user_id":null})", "t0"};

TEST_F(DataMigrationsTest, PreferencesAreSeededFromTheBoundSettingsDirectOnesFirst) {
  apply_prefix(45);
  const struct {
    const char* name;
    std::vector<Setting> settings;
    std::vector<std::string> preferences;  // id|workspace_id|value_json|updated_at
  } cases[] = {
      {"no binding", {{"theme", R"("dark")", "t1"}, {"legacy_main_values_document", R"({"theme":"dark"})", "t2"}}, {}},
      {"binding to no workspace",
       {{kBinding.id, R"({"workspace_id":""})", "t0"}, {"theme", R"("dark")", "t1"},
        {"legacy_main_values_document", R"({"theme":"dark"})", "t2"}},
       {}},
      {"binding that is not a text",
       {{kBinding.id, R"({"workspace_id":7})", "t0"}, {"theme", R"("dark")", "t1"}},
       {}},
      {"binding without its member", {{kBinding.id, R"({"account_user_id":"a"})", "t0"}, {"theme", R"("dark")", "t1"}}, {}},
      {"direct settings, values and times unchanged",
       {kBinding, {"theme", R"({"mode":"dark"})", "t1"}, {"week_start", "1", "t2"}, {"language", R"("fr")", "t3"}},
       {R"(theme|W|{"mode":"dark"}|t1)", "week_start|W|1|t2"}},
      {"the settings document before the main values document",
       {kBinding, {"legacy_settings_document", R"({"general":{"theme":"light","app_icon":3}})", "t1"},
        {"legacy_main_values_document", R"({"theme":"dark","app_icon":"blue","week_start":null})", "t2"}},
       {R"(app_icon|W|"blue"|t2)", R"(theme|W|"light"|t1)"}},
      {"direct settings before either document",
       {kBinding, {"theme", R"("solar")", "t1"}, {"legacy_settings_document", R"({"general":{"theme":"light"}})", "t2"},
        {"legacy_main_values_document", R"({"theme":"dark","week_start":"monday"})", "t3"}},
       {R"(theme|W|"solar"|t1)", R"(week_start|W|"monday"|t3)"}},
  };
  const std::string scripts = std::string(app_migration_script(kBackfillFromSettings)) +
                              std::string(app_migration_script(kBackfillFromLegacyDocuments));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    exec("DELETE FROM synced_preferences; DELETE FROM e2ee_dirty_rows; DELETE FROM app_settings;");
    for (const auto& s : c.settings)
      exec("INSERT INTO app_settings (id, value_json, updated_at) VALUES ('" + s.id + "', '" + s.value_json + "', '" +
           s.updated_at + "')");
    exec(scripts);
    EXPECT_EQ(rows("SELECT id, workspace_id, value_json, updated_at FROM synced_preferences ORDER BY id"),
              c.preferences);
    // Each seeded preference is queued for encrypted sync.
    EXPECT_EQ(rows("SELECT row_id FROM e2ee_dirty_rows WHERE table_name = 'synced_preferences' AND workspace_id = 'W' "
                   "ORDER BY row_id"),
              rows("SELECT id FROM synced_preferences ORDER BY id"));
  }
}

// One decision for every endpoint: all paused, or every one left as it was.
TEST_F(DataMigrationsTest, DroppingTheLocalApiPausesTheEndpointsUnlessItWasOn) {
  apply_prefix(48);
  const struct {
    const char* local_api;  // nullptr: no setting
    std::vector<std::string> active;  // e1|active, e2|active afterwards (both start 1 and 0)
  } cases[] = {
      {nullptr, {"e1|0", "e2|0"}},
      {"{}", {"e1|0", "e2|0"}},
      {R"({"enabled":null})", {"e1|0", "e2|0"}},
      {R"({"enabled":false})", {"e1|0", "e2|0"}},
      {R"({"enabled":0})", {"e1|0", "e2|0"}},
      {R"({"enabled":true})", {"e1|1", "e2|0"}},
      {R"({"enabled":2})", {"e1|1", "e2|0"}},
      {R"({"enabled":"yes"})", {"e1|1", "e2|0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.local_api ? c.local_api : "no setting");
    exec("DELETE FROM webhook_endpoints; DELETE FROM app_settings WHERE id = 'local_api';"
         "INSERT INTO webhook_endpoints (id, url, secret, active) VALUES ('e1', 'https://h/1', 'k', 1), "
         "('e2', 'https://h/2', 'k', 0);");
    if (c.local_api) exec(std::string("INSERT INTO app_settings (id, value_json) VALUES ('local_api', '") + c.local_api + "')");
    // From the second case on, `api_keys` is already gone.
    exec(std::string(app_migration_script(kDropApiKeys)));
    EXPECT_EQ(rows("SELECT id, active FROM webhook_endpoints ORDER BY id"), c.active);
    EXPECT_EQ(integer("SELECT count(*) FROM sqlite_master WHERE name = 'api_keys'"), 0);
  }
}

// Sync's rows leave the settings (and the connections' saved recovery rows their column) once, times
// kept; what a page writes to the old places afterwards is read by nothing, the stamp triggers included.
TEST_F(DataMigrationsTest, SyncStateIsCarriedOverFromTheSettingsOnce) {
  apply_prefix(85);
  const std::string binding = R"({"workspace_id":"W","account_user_id":null})";
  const std::string saved = R"({"rezavoviv_full_resync_pending":"\"g-a\""})";
  const std::vector<std::string> carried = {
      "rezavoviv_full_resync_pending|\"g1\"|t1",
      "rezavoviv_full_resync_receive_only_reset_applied|\"g1\"|t2",
      R"(rezavoviv_full_resync_recovery_v1|{"phase":"need_clean_receive"}|t3)",
      "rezavoviv_full_resync_reset_applied|\"g0\"|t4",
      "rezavoviv_workspace_binding|" + binding + "|t5",
      R"(rezavoviv_write_filter_version|"writable-workspaces-v1"|t6)",
  };
  for (const auto& row : carried) {
    const auto id = row.substr(0, row.find('|'));
    const auto value = row.substr(id.size() + 1, row.rfind('|') - id.size() - 1);
    exec("INSERT INTO app_settings (id, value_json, updated_at) VALUES ('" + id + "', '" + value + "', '" +
         row.substr(row.rfind('|') + 1) + "')");
  }
  exec(R"(INSERT INTO app_settings (id, value_json, updated_at) VALUES ('theme', '"dark"', 't7'))");
  exec("INSERT INTO local_library_connections (account_user_id, library_workspace_id, recovery_settings) VALUES "
       "('A', 'W', '" + saved + "'), ('B', 'W', '{}')");

  migrate();
  const auto state = [&] {
    return rows("SELECT id, value_json, updated_at FROM sync_state WHERE id NOT LIKE 'local_library_recovery:%' "
                "ORDER BY id");
  };
  EXPECT_EQ(state(), carried);
  EXPECT_EQ(rows("SELECT id, value_json FROM sync_state WHERE id LIKE 'local_library_recovery:%'"),
            std::vector<std::string>{"local_library_recovery:A|" + saved});
  EXPECT_EQ(rows("SELECT id FROM app_settings"), std::vector<std::string>{"theme"});
  EXPECT_EQ(rows("SELECT DISTINCT recovery_settings FROM local_library_connections"), std::vector<std::string>{"{}"});

  // The old places written again, as a page could: a second run moves nothing, and new rows take the
  // binding the back end keeps.
  exec(R"(INSERT INTO app_settings (id, value_json) VALUES ('rezavoviv_workspace_binding', '{"workspace_id":"P"}'),
          ('rezavoviv_full_resync_pending', '"page"'))");
  exec(R"(UPDATE local_library_connections SET recovery_settings = '{"rezavoviv_full_resync_pending":"\"page\""}')");
  migrate();
  EXPECT_EQ(state(), carried);
  EXPECT_EQ(integer("SELECT count(*) FROM sync_state WHERE id LIKE 'local_library_recovery:%'"), 1);
  EXPECT_EQ(integer("SELECT count(*) FROM app_settings"), 3);
  for (const char* table : {"tags", "session_tags", "folders", "daily_notes"}) {
    exec(std::string("INSERT INTO ") + table + " (id) VALUES ('new')");
    EXPECT_EQ(text(std::string("SELECT workspace_id FROM ") + table + " WHERE id = 'new'"), "W") << table;
  }
}

}  // namespace
}  // namespace db_app::testing
