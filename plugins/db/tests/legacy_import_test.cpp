// The legacy import as the plugin runs it: at start-up over its roots, through run_legacy_import,
// get_legacy_import_report and get_legacy_import_items on the bridge.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include <db-app/runner.hpp>
#include <json/json.hpp>

#include "db-plugin/legacy_import.hpp"
#include "db-plugin/startup_sequence.hpp"
#include "fixture.hpp"

namespace db_plugin {
namespace {

using testing::Database;
using testing::PluginApp;
using testing::rejected;
using testing::resolved;

void write_file(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

void place_library(const std::filesystem::path& root) {
  write_file(root / "sessions/s1/_meta.json", R"({"title": "Planning"})");
  write_file(root / "sessions/s1/_summary.md", "# Planning\n\nNotes");
  write_file(root / "tasks.json", R"({"k1": {"text": "Follow up", "source_type": "session", "source_id": "s1"}})");
}

void migrate(db_core::Connection& conn) { ASSERT_TRUE(db_app::run_app_migrations(conn, false, nullptr)); }

TEST(LegacyImportPlugin, StartUpImportsTheLibraryOnceAndReportsIt) {
  Database database(migrate);
  const auto root = database.dir.path() / "legacy";
  place_library(root);
  // The roots are asked for inside the import phase: they are given only once the test has seen it.
  std::promise<void> seen;
  auto phase_seen = seen.get_future().share();
  LegacyRoots roots = [root, phase_seen]() -> std::expected<std::vector<std::filesystem::path>, storage::IoError> {
    phase_seen.wait();
    return std::vector<std::filesystem::path>{root};
  };
  PluginApp plugin(database, std::nullopt, {}, roots);
  auto client = plugin.connect();
  while (resolved(client.call("plugin:db|get_startup_status"))["phase"] != "importing_legacy_data") {
    std::this_thread::yield();
  }
  seen.set_value();
  EXPECT_EQ(resolved(client.call("plugin:db|wait_until_ready")), nullptr);
  EXPECT_EQ(resolved(client.call("plugin:db|get_startup_status"))["phase"], "ready");

  auto report = resolved(client.call("plugin:db|get_legacy_import_report"));
  EXPECT_EQ(report["state"]["parityVerified"], true);
  EXPECT_EQ(report["state"]["cutoverAt"], nullptr);
  EXPECT_EQ(report["latestRun"]["status"], "completed");
  EXPECT_EQ(report["latestRun"]["sourceRoot"], root.string());
  EXPECT_EQ(report["latestRun"]["dryRun"], false);
  ASSERT_EQ(report["items"].size(), 3u);
  EXPECT_EQ(report["items"][0]["sourcePath"], "sessions/s1/_meta.json");
  EXPECT_EQ(report["items"][0].size(), 10u);
  EXPECT_EQ(report["targets"][0],
            (nlohmann::json{{"sourcePath", "tasks.json"}, {"tableName", "action_items"}, {"targetId", "k1"},
                            {"status", "inserted"}, {"error", ""}}));
  const auto first_run = report["latestRun"]["id"];

  // Again on request: the unchanged files are only recorded. A dry run never becomes the latest run.
  const auto dry = resolved(client.call("plugin:db|run_legacy_import", {{"dryRun", true}}));
  EXPECT_EQ(dry.get<std::string>().size(), 36u);
  EXPECT_EQ(resolved(client.call("plugin:db|get_legacy_import_report"))["latestRun"]["id"], first_run);
  // The check's items are read through their own command, as the report names only real runs.
  const auto checked = resolved(client.call("plugin:db|get_legacy_import_items", {{"runId", dry}}));
  ASSERT_EQ(checked.size(), 3u);
  EXPECT_EQ(checked[0]["sourcePath"], "sessions/s1/_meta.json");
  EXPECT_EQ(checked[2]["status"], "dry_run");
  EXPECT_EQ(resolved(client.call("plugin:db|get_legacy_import_items", {{"runId", "no such run"}})), nlohmann::json::array());
  const auto again = resolved(client.call("plugin:db|run_legacy_import", {{"dryRun", false}}));
  report = resolved(client.call("plugin:db|get_legacy_import_report"));
  EXPECT_EQ(report["latestRun"]["id"], again);
  EXPECT_EQ(report["items"][2]["status"], "unchanged");
  EXPECT_FALSE(rejected(client.call("plugin:db|run_legacy_import", {{"dryRun", "yes"}})).empty());
}

TEST(LegacyImportPlugin, NoRecordedSourceIsAnError) {
  Database database(migrate);
  auto runtime = std::make_shared<DbRuntime>(*database.db);
  auto outcome = database.run(run_legacy_import(runtime, false));
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().to_string(), "no legacy import source has been recorded");
}

TEST(LegacyImportPlugin, TheFirstRunNeedingAttentionBecomesTheLatest) {
  Database database(migrate);
  const auto troubled = database.dir.path() / "vault";
  const auto clean = database.dir.path() / "base";
  place_library(troubled);
  write_file(troubled / "daily_notes.json", R"({"d": 1})");  // an entry skipped: the run needs attention
  place_library(clean);
  auto runtime = std::make_shared<DbRuntime>(*database.db);
  LegacyRoots roots = [&]() -> std::expected<std::vector<std::filesystem::path>, storage::IoError> {
    return std::vector<std::filesystem::path>{troubled, clean};
  };
  ASSERT_TRUE(database.run(startup_legacy_import(runtime, roots)));
  auto report = database.run(runtime->db().run([](db_core::Connection& c) { return read_legacy_import_report(c); }));
  ASSERT_TRUE(report);
  EXPECT_EQ(report->latest_run->source_root, troubled.string());
  EXPECT_EQ(report->latest_run->status, "completed_with_issues");
  EXPECT_FALSE(report->state.parity_verified);
  // Finished runs exist now: a second start-up imports nothing.
  ASSERT_TRUE(database.run(startup_legacy_import(runtime, roots)));
  auto runs = database.run(runtime->db().run([](db_core::Connection& c) -> std::expected<std::int64_t, db_core::Error> {
    auto stmt = c.prepare("SELECT COUNT(*) FROM migration_import_runs");
    if (!stmt) return std::unexpected(stmt.error());
    (void)stmt->step();
    return stmt->column_int64(0);
  }));
  EXPECT_EQ(*runs, 2);
}

TEST(LegacyImportPlugin, UnreadableRootsEndTheStepAndOtherFailuresTheStartUp) {
  Database database(migrate);
  write_file(database.dir.path() / "plain", "x");
  auto runtime = std::make_shared<DbRuntime>(*database.db);
  LegacyRoots file_root = [&]() -> std::expected<std::vector<std::filesystem::path>, storage::IoError> {
    return std::vector<std::filesystem::path>{database.dir.path() / "plain"};
  };
  EXPECT_TRUE(database.run(startup_legacy_import(runtime, file_root)));
  // That run failed and is recorded as the latest: the import counts as done until asked for again.
  EXPECT_EQ(database.run(runtime->db().run([](db_core::Connection& c) { return legacy_import_pending(c); })), false);

  Database fresh(migrate);
  runtime = std::make_shared<DbRuntime>(*fresh.db);
  LegacyRoots no_base = []() -> std::expected<std::vector<std::filesystem::path>, storage::IoError> {
    return std::unexpected(storage::IoError{"settings base unavailable", {}});
  };
  auto failed = fresh.run(startup_legacy_import(runtime, no_base));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(), "settings base unavailable");
}

TEST(LegacyImportPlugin, AReportListsTheItemsOfARunWhoseRowIsGone) {
  test_support::TempDir dir;
  auto conn = db_core::Connection::open({.path = dir.path() / "app.db"});
  migrate(*conn);
  auto empty = read_legacy_import_report(*conn);
  ASSERT_TRUE(empty);
  EXPECT_EQ(json::to_text(*empty).substr(0, 10), R"({"state":{)");
  EXPECT_EQ(empty->latest_run, std::nullopt);
  ASSERT_TRUE(conn->execute("UPDATE storage_migration_state SET latest_run_id = 'gone';"
                            "INSERT INTO migration_import_items (id, run_id, source_path) VALUES ('i2', 'gone', 'b'), "
                            "('i1', 'gone', 'B');"));
  auto report = read_legacy_import_report(*conn);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->latest_run, std::nullopt);
  ASSERT_EQ(report->items.size(), 2u);
  EXPECT_EQ(report->items[0].source_path, "B");  // byte order: upper case first
  const auto text = json::to_text(*report);
  EXPECT_NE(text.find(R"("latestRun":null,"items":[{"sourcePath":"B",)"), std::string::npos) << text;
  ASSERT_TRUE(conn->execute("DELETE FROM storage_migration_state"));
  EXPECT_EQ(read_legacy_import_report(*conn).error().to_string(),
            "no rows returned by a query that expected to return at least one row");
}

}  // namespace
}  // namespace db_plugin
