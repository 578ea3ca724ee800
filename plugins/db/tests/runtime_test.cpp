// The readiness gate and the start-up status and result.
#include <gtest/gtest.h>

#include <base/log.hpp>
#include <json/write.hpp>

#include <sqlite3.h>

#include <fstream>

#include "async/task.hpp"
#include "async/testing.hpp"
#include "db-plugin/startup_sequence.hpp"
#include "fixture.hpp"
#include "test-support/temp_dir.hpp"

namespace db_plugin {
namespace {

using namespace std::chrono_literals;

using testing::Database;

TEST(ReadinessGateTest, AFailedMigrationLeavesTheGateClosedAndTheNextCallerTriesAgain) {
  Database database(testing::require_newer_build);
  auto runtime = std::make_shared<DbRuntime>(*database.db);
  runtime->startup().finish_startup(std::unexpected(std::string("earlier failure")));

  auto first = database.run(db_runtime_ready(runtime));
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().variant_index(), 2u);  // App
  EXPECT_TRUE(first.error().to_string().starts_with("the database was created by a newer version of Brevanto"));

  auto lower_floor = [](db_core::Connection& c) -> std::expected<void, db_core::Error> {
    return c.execute("UPDATE _crvn_schema_compat SET min_supported_version = 0");
  };
  ASSERT_TRUE(database.run(database.db->run(lower_floor)));
  // Two callers at once: one attempt, both pass.
  auto both = database.run([](std::shared_ptr<DbRuntime> r) -> async::Task<bool> {
    auto a = async::spawn(db_runtime_ready(r));
    auto b = async::spawn(db_runtime_ready(r));
    auto ra = co_await a.join();
    auto rb = co_await b.join();
    co_return ra && *ra && rb && *rb;
  }(runtime));
  EXPECT_TRUE(both);
  auto sessions = [](db_core::Connection& c) -> std::expected<bool, db_core::Error> {
    auto stmt = c.prepare("SELECT count(*) FROM sessions");
    if (!stmt) return std::unexpected(stmt.error());
    return true;
  };
  EXPECT_TRUE(database.run(database.db->run(sessions)));
  // The published status stays what the start-up sequence left.
  EXPECT_EQ(runtime->startup().startup_status().phase, StartupPhase::failed);
}

TEST(ReadinessGateTest, RetainedSessionIdsWaitForTheSchemaAndFailWithTheDatabasesText) {
  Database refused(testing::require_newer_build);
  auto broken = std::make_shared<DbRuntime>(*refused.db);
  auto failed = refused.run(retained_session_ids(broken, 0));
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().to_string().starts_with("the database was created by a newer version of Brevanto"));

  Database database;
  auto runtime = std::make_shared<DbRuntime>(*database.db);
  auto empty = database.run(retained_session_ids(runtime, 0));  // migrates first
  ASSERT_TRUE(empty) << empty.error().to_string();
  EXPECT_TRUE(empty->empty());
  auto insert = [](db_core::Connection& c) -> std::expected<void, db_core::Error> {
    return c.execute("INSERT INTO sessions (id) VALUES ('a'); INSERT INTO sessions (id, deleted_at) VALUES ('b', '2026-01-01T00:00:00Z')");
  };
  ASSERT_TRUE(database.run(database.db->run(insert)));
  auto ids = database.run(retained_session_ids(runtime, 1767225600000));  // b was deleted at the cut-off
  ASSERT_TRUE(ids) << ids.error().to_string();
  EXPECT_EQ(*ids, std::vector<std::string>{"a"});
}

TEST(StartupTrackerTest, StatusStopsChangingOnceStartUpHasEnded) {
  StartupTracker tracker;
  EXPECT_EQ(tracker.startup_status(), (StartupStatus{StartupPhase::preparing_database, std::nullopt, std::nullopt}));
  EXPECT_EQ(json::to_text(tracker.startup_status()),
            R"({"phase":"preparing_database","migrationCurrent":null,"migrationTotal":null,"problem":null,"libraryChecked":false,"notices":[]})");
  tracker.report_migration_progress({3, 7, db_app::MigrationPhase::migrating_database});
  EXPECT_EQ(tracker.startup_status(), (StartupStatus{StartupPhase::migrating_database, 3, 7}));
  // What start-up did to the files is kept through every later phase.
  tracker.report_notices({"Brevanto made /x/app.db writable again."});
  tracker.report_migration_progress({std::nullopt, std::nullopt, db_app::MigrationPhase::preparing_database});
  EXPECT_EQ(tracker.startup_status().phase, StartupPhase::preparing_database);
  tracker.finish_startup(std::unexpected(std::string("broken")));
  tracker.report_migration_progress({1, 2, db_app::MigrationPhase::migrating_database});
  tracker.set_startup_status({StartupPhase::importing_legacy_data, std::nullopt, std::nullopt});
  // A failed start-up runs no library check; a problem is still reported after the end.
  EXPECT_EQ(tracker.startup_status(), (StartupStatus{StartupPhase::failed, std::nullopt, std::nullopt, std::nullopt, true,
                                                     {"Brevanto made /x/app.db writable again."}}));
  tracker.report_problem(LibraryProblem{LibraryProblemKind::damaged, "/x/app.db"});
  EXPECT_EQ(json::to_text(tracker.startup_status()),
            R"({"phase":"failed","migrationCurrent":null,"migrationTotal":null,"problem":{"kind":"damaged","path":"/x/app.db"},"libraryChecked":true,"notices":["Brevanto made /x/app.db writable again."]})");
  // A file refused beside the library and the system's reason are said; none is left out.
  tracker.report_problem(LibraryProblem{LibraryProblemKind::cannot_write, "/x/app.db", "/x/app.db-wal", "Permission denied"});
  EXPECT_EQ(json::to_text(tracker.startup_status().problem),
            R"({"kind":"cannot_write","path":"/x/app.db","file":"/x/app.db-wal","reason":"Permission denied"})");
}

TEST(StartupTrackerTest, WaitersSeeTheOneResultOrTheInterruption) {
  auto outcome = async::testing::run_paused([]() -> async::Task<std::vector<std::string>> {
    std::vector<std::string> seen;
    auto text = [](const DbResult<void>& r) { return r ? std::string("ok") : r.error().to_string(); };

    StartupTracker finished;
    auto early = async::spawn(finished.wait_for_startup_result());
    finished.finish_startup(std::unexpected(std::string("migration failed")));
    seen.push_back(text(*co_await early.join()));
    seen.push_back(text(co_await finished.wait_for_startup_result()));

    StartupTracker abandoned;
    auto waiting = async::spawn(abandoned.wait_for_startup_result());
    abandoned.abandon_startup();
    seen.push_back(text(*co_await waiting.join()));
    seen.push_back(text(co_await abandoned.wait_for_startup_result()));

    StartupTracker succeeded;
    succeeded.finish_startup({});
    succeeded.abandon_startup();  // too late to matter
    seen.push_back(text(co_await succeeded.wait_for_startup_result()));
    co_return seen;
  }());
  EXPECT_EQ(outcome, (std::vector<std::string>{"migration failed", "migration failed", "database startup was interrupted",
                                               "database startup was interrupted", "ok"}));
}

TEST(NudgeThrottleTest, NudgesAtMostOnceEveryTenSecondsCountingFromTheLastNudge) {
  Database database;
  DbRuntime runtime(*database.db);
  const async::TimePoint t0{};
  using std::chrono::seconds;
  std::vector<int> nudged;
  for (int at : {0, 3, 5, 9, 12, 21, 22}) {
    if (runtime.take_nudge_turn(t0 + seconds(at))) nudged.push_back(at);
  }
  EXPECT_EQ(nudged, (std::vector<int>{0, 12, 22}));
  EXPECT_FALSE(runtime.take_nudge_turn(t0));  // a clock reading earlier than the last nudge counts as no time
}

}  // namespace
}  // namespace db_plugin

namespace db_plugin {
namespace {

class ConfigurationOutcomeTest : public ::testing::Test {
 protected:
  void SetUp() override { previous_ = base::log::set_subscriber(log_); }
  void TearDown() override { base::log::set_subscriber(previous_); }

  // "<LEVEL> <event> step=<s> error=<e>" for each configuration event logged.
  std::vector<std::string> logged() const {
    std::vector<std::string> out;
    for (const auto& event : log_->events()) {
      if (!event.name.starts_with("RezavOviv configuration")) continue;
      std::string line = std::string(base::log::level_name(event.level)) + " " + event.name;
      for (const auto& field : event.fields) line += " " + field.name + "=" + base::log::format_value(field.value);
      out.push_back(line);
    }
    return out;
  }

  Database database;
  DbRuntime runtime{*database.db};
  std::shared_ptr<base::log::CapturingSubscriber> log_ = std::make_shared<base::log::CapturingSubscriber>();
  std::shared_ptr<base::log::Subscriber> previous_;
};

TEST_F(ConfigurationOutcomeTest, AFailureIsKeptUntilAStepSucceeds) {
  const std::expected<void, std::string> ok;
  EXPECT_EQ(runtime.configuration_error_value(), nullptr);
  runtime.record_configuration_outcome("start", ok);  // nothing kept: silent
  runtime.record_configuration_outcome("configure", std::unexpected(std::string("extension not loaded")));
  EXPECT_EQ(runtime.configuration_error_value(), "configure: extension not loaded");
  runtime.record_configuration_outcome("start", ok);
  EXPECT_EQ(runtime.configuration_error_value(), nullptr);
  runtime.record_configuration_outcome("start", ok);  // a second success logs nothing
  runtime.record_configuration_outcome("configure_token", std::unexpected(std::string("token expired")));
  runtime.record_configuration_outcome("configure_replica", std::unexpected(std::string("no replica key")));
  EXPECT_EQ(runtime.configuration_error_value(), "configure_replica: no replica key");
  EXPECT_EQ(runtime.last_configuration_error(), "configure_replica: no replica key");
  EXPECT_EQ(logged(), (std::vector<std::string>{
                          "WARN RezavOviv configuration failed step=configure error=\"extension not loaded\"",
                          "INFO RezavOviv configuration recovered step=start",
                          "WARN RezavOviv configuration failed step=configure_token error=\"token expired\"",
                          "WARN RezavOviv configuration failed step=configure_replica error=\"no replica key\"",
                      }));
}

TEST_F(ConfigurationOutcomeTest, CredentialsInTheErrorAreNeitherLoggedNorKept) {
  const std::string error = "network init failed for sqlitecloud://sync.example.test:8860/app.db?token=sk7Hq2LmP9xZ4";
  runtime.record_configuration_outcome("configure", std::unexpected(error));
  const auto kept = runtime.configuration_error_value().get<std::string>();
  EXPECT_EQ(kept.find("sk7Hq2LmP9xZ4"), std::string::npos) << kept;
  EXPECT_NE(kept.find("[SECRET_REDACTED]"), std::string::npos) << kept;
  EXPECT_TRUE(kept.starts_with("configure: network init failed for sqlitecloud://")) << kept;
  for (const auto& line : logged()) EXPECT_EQ(line.find("sk7Hq2LmP9xZ4"), std::string::npos) << line;
}

TEST(EncryptedSyncTasksTest, RunWithTheRuntimeAndStopWhenItGoes) {
  const auto released = async::testing::run_paused([]() -> async::Task<bool> {
    test_support::TempDir dir;
    auto db = db_core::Db::open_lazy({.path = dir.path() / "app.db"}, {});
    auto runtime = std::make_shared<DbRuntime>(db);
    runtime->start_e2ee_sync_tasks();
    runtime->start_e2ee_sync_tasks();  // once
    std::weak_ptr<db_sync::E2eeSyncService> service = runtime->e2ee_sync();
    // An active replica without workspaces: the loop's pass fails and backs off; the watcher has
    // nothing to watch.
    service.lock()->replica_set_active({});
    co_await async::sleep(1s);
    const auto status = service.lock()->replica_status_snapshot();
    EXPECT_EQ(status.last_error, "E2EE replica service is not configured");
    runtime.reset();           // the stop handles go with it
    co_await async::sleep(1s);  // both tasks end at their next wake and let the service go
    co_await db.close();
    co_return service.expired();
  }());
  EXPECT_TRUE(released);
}

// A table of the user's whose leaf page is overwritten: opening and migrating do not read it.
void fill_then_overwrite_a_page(db_core::Connection& conn) {
  ASSERT_TRUE(conn.execute("PRAGMA journal_mode = DELETE; CREATE TABLE cached(v BLOB);"
                           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 400) "
                           "INSERT INTO cached SELECT randomblob(300) FROM n"));
  auto root = conn.prepare("SELECT rootpage FROM sqlite_master WHERE name = 'cached'");
  ASSERT_TRUE(root && *root->step());
  const auto leaf = root->column_int64(0) + 3;
  std::fstream file(sqlite3_db_filename(conn.raw(), "main"), std::ios::in | std::ios::out | std::ios::binary);
  file.seekp((leaf - 1) * 4096);
  const std::string garbage(4096, '\x5a');
  file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
}

TEST(LibraryCheckTest, ALibraryFoundDamagedAfterStartIsToldAndWrittenNoMore) {
  Database database(fill_then_overwrite_a_page);
  auto runtime = std::make_shared<DbRuntime>(*database.db);
  ASSERT_TRUE(database.run(db_runtime_ready(runtime)));
  database.run(check_library(runtime, database.path.string()));
  const auto status = runtime->startup().startup_status();
  EXPECT_TRUE(status.library_checked);
  EXPECT_EQ(status.problem, (LibraryProblem{LibraryProblemKind::damaged, database.path.string()}));
  auto write = database.run(database.db->run([](db_core::Connection& c) { return c.execute("INSERT INTO sessions (id) VALUES ('a')"); }));
  ASSERT_FALSE(write);
  EXPECT_EQ(write.error().to_string(), kDamagedLibraryWriteRefusal);
  EXPECT_EQ(database.text("SELECT count(*) FROM sessions"), "0");

  Database sound;
  auto healthy = std::make_shared<DbRuntime>(*sound.db);
  ASSERT_TRUE(sound.run(db_runtime_ready(healthy)));
  sound.run(check_library(healthy, sound.path.string()));
  EXPECT_EQ(healthy->startup().startup_status().problem, std::nullopt);
  EXPECT_TRUE(healthy->startup().startup_status().library_checked);
  EXPECT_EQ(sound.db->write_refusal(), std::nullopt);
}

// A file that did not open as damaged fails at once with the sentence that names it; its problem is
// reported and nothing is migrated into the stand-in.
TEST(LibraryCheckTest, AnUnopenedDamagedLibraryFailsStartUpWithItsSentence) {
  Database database;
  auto runtime = std::make_shared<DbRuntime>(*database.db);
  const LibraryFile library{"/home/ann/.local/share/brevanto/app.db",
                            LibraryProblem{LibraryProblemKind::damaged, "/home/ann/.local/share/brevanto/app.db"}};
  LegacyRoots no_roots = [] { return std::vector<std::filesystem::path>{}; };
  database.run(run_startup_sequence(runtime, std::nullopt, no_roots, library));
  auto result = database.run(runtime->startup().wait_for_startup_result());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().to_string(),
            "Your library at /home/ann/.local/share/brevanto/app.db is damaged. Brevanto left the file as it is and "
            "writes nothing more into it: restore a backup of it, or move it aside and start with an empty library.");
  EXPECT_EQ(runtime->startup().startup_status().problem, (LibraryProblem{LibraryProblemKind::damaged, library.path}));
  EXPECT_EQ(database.text("SELECT count(*) FROM sqlite_master"), "0");
}

}  // namespace
}  // namespace db_plugin
