// The readiness gate and the start-up status and result.
#include <gtest/gtest.h>

#include <json/write.hpp>

#include "async/task.hpp"
#include "async/testing.hpp"
#include "fixture.hpp"

namespace db_plugin {
namespace {

using testing::Database;

TEST(ReadinessGateTest, AFailedMigrationLeavesTheGateClosedAndTheNextCallerTriesAgain) {
  Database database(testing::require_newer_build);
  auto runtime = std::make_shared<DbRuntime>(*database.db);
  runtime->startup().finish_startup(std::unexpected(std::string("earlier failure")));

  auto first = database.run(db_runtime_ready(runtime));
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().variant_index(), 2u);  // App
  EXPECT_TRUE(first.error().to_string().starts_with("the database was created by a newer version of Corvane"));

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

TEST(StartupTrackerTest, StatusStopsChangingOnceStartUpHasEnded) {
  StartupTracker tracker;
  EXPECT_EQ(tracker.startup_status(), (StartupStatus{StartupPhase::preparing_database, std::nullopt, std::nullopt}));
  EXPECT_EQ(json::to_text(tracker.startup_status()),
            R"({"phase":"preparing_database","migrationCurrent":null,"migrationTotal":null})");
  tracker.report_migration_progress({3, 7, db_app::MigrationPhase::migrating_database});
  EXPECT_EQ(tracker.startup_status(), (StartupStatus{StartupPhase::migrating_database, 3, 7}));
  tracker.report_migration_progress({std::nullopt, std::nullopt, db_app::MigrationPhase::preparing_database});
  EXPECT_EQ(tracker.startup_status().phase, StartupPhase::preparing_database);
  tracker.finish_startup(std::unexpected(std::string("broken")));
  tracker.report_migration_progress({1, 2, db_app::MigrationPhase::migrating_database});
  tracker.set_startup_status({StartupPhase::importing_legacy_data, std::nullopt, std::nullopt});
  EXPECT_EQ(tracker.startup_status(), (StartupStatus{StartupPhase::failed, std::nullopt, std::nullopt}));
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
