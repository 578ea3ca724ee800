#include <gtest/gtest.h>

#include "db-migrate/apply.hpp"
#include "db-migrate/bookkeeping.hpp"
#include "db-migrate/schema_compat.hpp"
#include "fake_sync_extension.hpp"
#include "test-support/temp_dir.hpp"

namespace db_migrate {
namespace {

class ApplyMigrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = db_core::Connection::open({.path = dir_.path() / "app.db"});
    ASSERT_TRUE(opened.has_value());
    conn_.emplace(std::move(*opened));
    ASSERT_TRUE(ensure_bookkeeping_table(*conn_).has_value());
    ASSERT_TRUE(ensure_schema_compat_table(*conn_).has_value());
    ASSERT_TRUE(conn_->execute("CREATE TABLE sessions (id TEXT PRIMARY KEY)").has_value());
    sync_.install(*conn_);
  }

  Migration migration(std::int64_t version, std::string_view sql) {
    return {version, "step", sql, sha384_digest(sql), sql.starts_with("-- no-transaction")};
  }

  std::expected<std::chrono::nanoseconds, MigrationError> apply(const Migration& m, StepOptions options,
                                                                bool sync_enabled) {
    StepOptionsMap map{{m.version, options}};
    ApplyContext context{*conn_, map, sync_enabled};
    return apply_migration(context, m);
  }

  std::int64_t count(const char* sql) {
    auto stmt = conn_->prepare(sql);
    (void)stmt->step();
    return stmt->column_int64(0);
  }

  test_support::TempDir dir_;
  std::optional<db_core::Connection> conn_;
  testing::FakeSyncExtension sync_;
};

TEST_F(ApplyMigrationTest, PlainPathRecordsTheMigrationWithItsTiming) {
  auto applied = apply(migration(10, "CREATE TABLE a (x);"), {}, true);
  ASSERT_TRUE(applied.has_value()) << applied.error().to_string();
  EXPECT_EQ(count("SELECT count(*) FROM _sqlx_migrations WHERE version = 10 AND success = 1 AND "
                  "length(checksum) = 48 AND execution_time > 0 AND description = 'step'"),
            1);
  EXPECT_TRUE(sync_.calls.empty());
}

TEST_F(ApplyMigrationTest, FailingStatementLeavesNothingBehind) {
  auto applied = apply(migration(11, "CREATE TABLE a (x); INSERT INTO a VALUES (1); INSERT INTO missing VALUES (1);"),
                       {}, false);
  ASSERT_FALSE(applied.has_value());
  EXPECT_EQ(applied.error().kind(), MigrationError::Kind::ScriptFailed);
  EXPECT_EQ(applied.error().to_string(),
            "while executing migration 11: error returned from database: (code: 1) no such table: missing");
  EXPECT_EQ(count("SELECT count(*) FROM sqlite_master WHERE name = 'a'"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM _sqlx_migrations"), 0);
}

TEST_F(ApplyMigrationTest, SyncedTableGoesThroughTheAlterBracketOnlyWhenTracked) {
  const StepOptions on_sessions{.synced_table = "sessions"};
  ASSERT_TRUE(apply(migration(12, "ALTER TABLE sessions ADD COLUMN a TEXT;"), on_sessions, false).has_value());
  EXPECT_TRUE(sync_.calls.empty());  // switch off: no extension call at all

  ASSERT_TRUE(apply(migration(13, "ALTER TABLE sessions ADD COLUMN b TEXT;"), on_sessions, true).has_value());
  EXPECT_EQ(sync_.calls, std::vector<std::string>{"rezavoviv_is_enabled(sessions)"});  // not tracked: plain path

  sync_.calls.clear();
  sync_.enabled_tables.insert("sessions");
  ASSERT_TRUE(apply(migration(14, "ALTER TABLE sessions ADD COLUMN c TEXT;"), on_sessions, true).has_value());
  EXPECT_EQ(sync_.calls, (std::vector<std::string>{"rezavoviv_is_enabled(sessions)", "rezavoviv_begin_alter(sessions)",
                                                    "rezavoviv_commit_alter(sessions)"}));
  EXPECT_EQ(count("SELECT count(*) FROM _sqlx_migrations"), 3);
}

TEST_F(ApplyMigrationTest, AlterFailuresRollBackAndNameTheConfiguration) {
  sync_.enabled_tables.insert("sessions");
  const StepOptions on_sessions{.synced_table = "sessions"};

  sync_.failing = {"rezavoviv_begin_alter"};
  auto begin_failed = apply(migration(20, "ALTER TABLE sessions ADD COLUMN a TEXT;"), on_sessions, true);
  ASSERT_FALSE(begin_failed.has_value());
  EXPECT_EQ(begin_failed.error().to_string(),
            "while executing migrations: error with configuration: db_core error: error returned from "
            "database: (code: 1) injected failure of rezavoviv_begin_alter");
  EXPECT_EQ(sync_.calls.back(), "rezavoviv_begin_alter(sessions)");  // no commit-alter after a failed begin

  sync_.failing = {"rezavoviv_commit_alter"};
  auto commit_failed = apply(migration(21, "ALTER TABLE sessions ADD COLUMN a TEXT;"), on_sessions, true);
  ASSERT_FALSE(commit_failed.has_value());
  EXPECT_EQ(count("SELECT count(*) FROM pragma_table_info('sessions') WHERE name = 'a'"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM _sqlx_migrations"), 0);
  EXPECT_FALSE(conn_->in_transaction());
}

TEST_F(ApplyMigrationTest, BreakingMigrationRaisesTheFloorEvenWhenItFails) {
  auto failed = apply(migration(30, "-- breaking\nSELECT * FROM missing;"), {.breaking = true}, false);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(*read_schema_floor(*conn_), 30);
  ASSERT_TRUE(raise_schema_floor(*conn_, 5).has_value());
  EXPECT_EQ(*read_schema_floor(*conn_), 30);
  EXPECT_EQ(check_schema_floor(30, 30).has_value(), true);
  EXPECT_EQ(check_schema_floor(20260916043000, 20260909160300).error().to_string(),
            "the database was created by a newer version of Brevanto: it requires migration 20260916043000, but this "
            "build only includes migrations up to 20260909160300");
}

TEST_F(ApplyMigrationTest, NoTransactionSendsNoTransactionStatements) {
  sync_.enabled_tables.insert("sessions");
  sync_.failing = {"rezavoviv_commit_alter"};
  auto applied = apply(migration(40, "-- no-transaction\nALTER TABLE sessions ADD COLUMN z TEXT;"),
                       {.synced_table = "sessions"}, true);
  ASSERT_FALSE(applied.has_value());
  // Autocommit: the script and the bookkeeping row stay although commit-alter failed.
  EXPECT_EQ(count("SELECT count(*) FROM pragma_table_info('sessions') WHERE name = 'z'"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM _sqlx_migrations WHERE version = 40 AND execution_time = -1"), 1);
}

}  // namespace
}  // namespace db_migrate
