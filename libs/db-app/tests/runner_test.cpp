#include "db-migrate/checksum.hpp"
#include "fixture.hpp"

namespace db_app::testing {
namespace {

using RunnerTest = DatabaseTest;

TEST_F(RunnerTest, NewDatabaseReportsEveryMigrationAndASecondRunChangesNothing) {
  std::vector<ProgressReport> reports;
  ProgressReceiver receiver = [&](const ProgressReport& r) { reports.push_back(r); };
  ASSERT_TRUE(run_app_migrations(conn(), false, &receiver).has_value());
  ASSERT_EQ(reports.size(), 87u);
  EXPECT_EQ(reports.front(), (ProgressReport{1, 86, MigrationPhase::migrating_database}));
  EXPECT_EQ(reports[85], (ProgressReport{86, 86, MigrationPhase::migrating_database}));
  EXPECT_EQ(reports.back(), (ProgressReport{std::nullopt, std::nullopt, MigrationPhase::preparing_database}));
  EXPECT_EQ(integer("SELECT count(*) FROM templates"), 17);
  EXPECT_EQ(integer("SELECT min_supported_version FROM _crvn_schema_compat"), 0);
  const auto binding = text("SELECT value_json FROM sync_state WHERE id = 'rezavoviv_workspace_binding'");
  EXPECT_TRUE(binding.starts_with(R"({"workspace_id":")") && binding.ends_with(R"(","account_user_id":null})"));
  EXPECT_EQ(binding.size(), std::string(R"({"workspace_id":"","account_user_id":null})").size() + 36);

  reports.clear();
  const auto schema = rows("SELECT type, name, sql FROM sqlite_master ORDER BY name");
  ASSERT_TRUE(run_app_migrations(conn(), false, &receiver).has_value());
  EXPECT_TRUE(reports.empty());
  EXPECT_EQ(rows("SELECT type, name, sql FROM sqlite_master ORDER BY name"), schema);
  EXPECT_EQ(text("SELECT value_json FROM sync_state WHERE id = 'rezavoviv_workspace_binding'"), binding);
}

// Databases of every earlier version (a prefix of the list) are brought current, data kept.
TEST_F(RunnerTest, EveryIntermediateVersionUpgradesWithItsData) {
  for (std::size_t last : {5, 9, 20, 28, 40, 55, 58, 59, 67, 79, 84, 85}) {
    SCOPED_TRACE(last);
    TearDown();
    conn_.reset();
    std::filesystem::remove(dir_.path() / "app.db");
    conn_.emplace(open());
    apply_prefix(last);
    exec("INSERT INTO sessions (id, title) VALUES ('s1', 'Weekly')");
    exec("INSERT INTO transcripts (id, session_id, words_json) VALUES ('t1', 's1', '[1]')");
    migrate();
    EXPECT_EQ(text("SELECT title FROM sessions WHERE id = 's1'"), "Weekly");
    EXPECT_EQ(text("SELECT words_json FROM transcripts WHERE id = 't1'"), "[1]");
    EXPECT_EQ(integer("SELECT count(*) FROM _sqlx_migrations"), 86);
    EXPECT_EQ(integer("SELECT count(*) FROM sqlite_master WHERE type = 'trigger'"), 97);
  }
}

TEST_F(RunnerTest, RefusesDatabasesItCannotServe) {
  migrate();
  struct Case {
    std::string setup;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"UPDATE _crvn_schema_compat SET min_supported_version = 20260920120001",
       "the database was created by a newer version of Brevanto: it requires migration 20260920120001, but this "
       "build only includes migrations up to 20260920120000"},
      {"INSERT INTO _sqlx_migrations (version, description, success, checksum, execution_time) "
       "VALUES (20270101000000, 'x', 1, x'00', 0); DELETE FROM _sqlx_migrations WHERE version = 20260920120000",
       "migration 20260920120000 cannot be applied because the database was created by a newer version of Brevanto "
       "(max applied migration 20270101000000)"},
      {"UPDATE _sqlx_migrations SET success = 0 WHERE version = 20260716120000",
       "migration 20260716120000 is partially applied; fix and remove row from `_sqlx_migrations` table"},
      {"INSERT INTO _sqlx_migrations (version, description, success, checksum, execution_time) "
       "VALUES (20260101000000, 'x', 1, x'00', 0)",
       "migration 20260101000000 was previously applied but is missing in the resolved migrations"},
      {"UPDATE _sqlx_migrations SET checksum = substr(checksum, 1, 32) WHERE version = 20260714120000",
       "migration 20260714120000 was previously applied but has been modified"},
  };
  exec("CREATE TABLE keep AS SELECT * FROM _sqlx_migrations");
  for (const auto& c : cases) {
    exec("DELETE FROM _sqlx_migrations; INSERT INTO _sqlx_migrations SELECT * FROM keep; "
         "UPDATE _crvn_schema_compat SET min_supported_version = 0; " + c.setup);
    auto migrated = run_app_migrations(conn(), false, nullptr);
    ASSERT_FALSE(migrated.has_value()) << c.setup;
    EXPECT_EQ(migrated.error().to_string(), c.error);
  }
  exec("DELETE FROM _sqlx_migrations; INSERT INTO _sqlx_migrations SELECT * FROM keep; "
       "UPDATE _crvn_schema_compat SET min_supported_version = 0");
  // A newer build's database that holds every migration of this one is accepted as it is.
  exec("INSERT INTO _sqlx_migrations (version, description, success, checksum, execution_time) "
       "VALUES (20270101000000, 'x', 1, x'00', 0)");
  migrate();
}

TEST_F(RunnerTest, LowerPendingVersionsApplyBeforeAChecksumMismatchStops) {
  apply_prefix(22);  // positions 21 and 22 carry versions above positions 23 to 28
  exec("UPDATE _sqlx_migrations SET checksum = x'00' WHERE version = 20260717192000");
  auto migrated = run_app_migrations(conn(), false, nullptr);
  ASSERT_FALSE(migrated.has_value());
  EXPECT_EQ(migrated.error().to_string(), "migration 20260717192000 was previously applied but has been modified");
  EXPECT_EQ(integer("SELECT count(*) FROM _sqlx_migrations WHERE version BETWEEN 20260717150000 AND 20260717191000"),
            6);
}

TEST_F(RunnerTest, InvalidBindingFailsTheRun) {
  migrate();
  for (const char* value : {R"({"workspace_id":"  "})", "not json", R"({"workspace_id":"w"} x)"}) {
    exec(std::string("UPDATE sync_state SET value_json = '") + value + "' WHERE id = 'rezavoviv_workspace_binding'");
    auto migrated = run_app_migrations(conn(), false, nullptr);
    ASSERT_FALSE(migrated.has_value()) << value;
    EXPECT_EQ(migrated.error().to_string(), "local RezavOviv workspace binding is invalid");
  }
}

TEST_F(RunnerTest, FollowUpStepsRequeueParkedRecordsAndBackfillActivations) {
  migrate();
  exec("INSERT INTO e2ee_parked_records (record_id, workspace_id, reason) VALUES ('r1', 'w', 'too_large'), "
       "('r2', 'w', 'unknown_table'), ('r3', 'w2', 'unknown_field')");
  exec("INSERT INTO e2ee_replica_pending (record_id, workspace_id, generation) VALUES ('r3', 'w', 2)");
  exec("INSERT INTO shared_session_cache (share_id, viewer_user_id, workspace_id, session_id, content_revision, "
       "manage_access, access_version, published_at, cached_at) VALUES "
       "('sh1', 'v', 'w', 's1', 1, 1, 2, 'p', 'c1'), ('sh2', 'v', 'w', 's1', 1, 1, 3, 'p', 'c2'), "
       "('sh3', 'v', 'w', 's3', 1, 1, 1, 'p', 'c3'), ('sh4', 'v', 'w', 's4', 1, 0, 5, 'p', 'c4')");
  exec("INSERT INTO e2ee_apply_guard VALUES ('w', 'tags', 't1')");
  migrate();
  EXPECT_EQ(integer("SELECT count(*) FROM e2ee_parked_records"), 0);
  EXPECT_EQ(rows("SELECT record_id, workspace_id, generation FROM e2ee_replica_pending ORDER BY record_id"),
            (std::vector<std::string>{"r1|w|1", "r2|w|1", "r3|w2|3"}));
  EXPECT_EQ(rows("SELECT share_id, session_id, activated_at FROM session_share_activation"),
            std::vector<std::string>{"sh1|s1|c1"});
  // A leftover guard no longer silences the capture of its key.
  EXPECT_EQ(integer("SELECT count(*) FROM e2ee_apply_guard"), 0);
}

}  // namespace
}  // namespace db_app::testing
