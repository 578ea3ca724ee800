// The legacy-file cleanup on an app.db migrated by the real migrations, after the start-up import of a
// small library folder: the status cases, the deletion and its pruning, links refused, and a run whose
// verification changes between the inspection and the deletion.
#include "db-plugin/legacy_cleanup.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>

#include <db-app/runner.hpp>

#include "db-plugin/legacy_import.hpp"
#include "fixture.hpp"

namespace db_plugin {
namespace {

namespace fs = std::filesystem;
using testing::Database;
using testing::PluginApp;
using testing::rejected;
using testing::resolved;

void write_file(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void migrate(db_core::Connection& conn) { ASSERT_TRUE(db_app::run_app_migrations(conn, false, nullptr)); }

// The library's candidates (notes and metadata) and a file that is none, which always stays.
const std::vector<std::pair<std::string, std::string>> kCandidates = {
    {"humans/ann.md", "---\nname: Ann Legacy\n---\nMet at the fair\n"},
    {"sessions/Work/s1/_meta.json", R"({"title": "Planning"})"},
    {"sessions/Work/s1/_summary.md", "# Planning\n\nNotes"},
    {"tasks.json", R"({"k1": {"text": "Follow up", "source_type": "session", "source_id": "s1"}})"},
};
constexpr std::string_view kKept = "humans/ann.png";

std::uint64_t candidate_bytes() {
  std::uint64_t total = 0;
  for (const auto& [path, text] : kCandidates) total += text.size();
  return total;
}

// app.db migrated, the library in the temp dir's "legacy" folder, imported by the start-up.
struct ImportedLibrary {
  Database database{migrate};
  fs::path root = database.dir.path() / "legacy";
  std::optional<PluginApp> plugin;
  std::optional<testing::BridgeClient> client;

  ImportedLibrary() {
    for (const auto& [path, text] : kCandidates) write_file(root / path, text);
    write_file(root / kKept, "png bytes");
    plugin.emplace(database);
    auto endpoint = host::headless_endpoint(plugin->app->handle().backend());
    client.emplace(endpoint->port, endpoint->token, "main");
    EXPECT_EQ(resolved(client->call("plugin:db|wait_until_ready")), nullptr);
  }

  void sql(const std::string& script) {
    auto ran = database.run(database.db->run(
        [script](db_core::Connection& conn) -> std::expected<void, db_core::Error> { return conn.execute(script); }));
    ASSERT_TRUE(ran.has_value()) << ran.error().to_string();
  }
  nlohmann::json status() { return resolved(client->call("plugin:db|get_legacy_cleanup_status")); }
  nlohmann::json cleanup() { return client->call("plugin:db|cleanup_legacy_files"); }
};

nlohmann::json status_of(bool ready, bool verified, bool available, bool cleaned, std::uint64_t files,
                         std::uint64_t bytes, std::string root, nlohmann::json reason) {
  return {{"migrationReady", ready}, {"migrationVerified", verified}, {"available", available},
          {"alreadyCleaned", cleaned}, {"fileCount", files},           {"totalBytes", bytes},
          {"sourceRoot", root},        {"blockingReason", reason}};
}

TEST(LegacyCleanupStatus, FollowsTheCasesInOrder) {
  struct Case {
    std::string name;
    std::function<void(ImportedLibrary&)> change;
    std::function<nlohmann::json(const std::string& root)> expected;
  };
  const std::string latest = "(SELECT latest_run_id FROM storage_migration_state)";
  const auto blocked = [](bool ready, std::string root, std::string reason) {
    return status_of(ready, false, false, false, 0, 0, std::move(root), std::move(reason));
  };
  const std::vector<Case> cases = {
      {"I verified", [](auto&) {},
       [](const std::string& root) { return status_of(true, true, true, false, kCandidates.size(), candidate_bytes(), root, nullptr); }},
      {"I a file deleted by hand is passed over",
       [](ImportedLibrary& lib) { fs::remove(lib.root / "tasks.json"); },
       [](const std::string& root) {
         return status_of(true, true, true, false, kCandidates.size() - 1, candidate_bytes() - kCandidates[3].second.size(),
                          root, nullptr);
       }},
      {"I the whole library gone", [](ImportedLibrary& lib) { fs::remove_all(lib.root); },
       [](const std::string& root) { return status_of(true, true, false, false, 0, 0, root, nullptr); }},
      {"A cleaned wins over an unverified state",
       [](ImportedLibrary& lib) {
         lib.sql("UPDATE storage_migration_state SET phase = 'legacy_files_removed', parity_verified = 0");
       },
       [](const std::string&) { return status_of(true, true, false, true, 0, 0, "", nullptr); }},
      {"B parity not verified",
       [](ImportedLibrary& lib) { lib.sql("UPDATE storage_migration_state SET parity_verified = 0"); },
       [&](const std::string&) { return blocked(false, "", "SQLite migration has not passed current parity verification"); }},
      {"B another importer version",
       [](ImportedLibrary& lib) { lib.sql("UPDATE storage_migration_state SET importer_version = 2"); },
       [&](const std::string&) { return blocked(false, "", "SQLite migration has not passed current parity verification"); }},
      {"B ready through a run that left conflicts only",
       [&](ImportedLibrary& lib) {
         lib.sql("UPDATE storage_migration_state SET parity_verified = 0; UPDATE migration_import_runs SET status = "
                 "'completed_with_conflicts', conflict_count = 1 WHERE id = " + latest);
       },
       [&](const std::string&) { return blocked(true, "", "SQLite migration has not passed current parity verification"); }},
      {"C run missing", [](ImportedLibrary& lib) { lib.sql("UPDATE storage_migration_state SET latest_run_id = 'gone'"); },
       [&](const std::string&) { return blocked(true, "", "Verified migration run is unavailable"); }},
      {"D dry run",
       [&](ImportedLibrary& lib) { lib.sql("UPDATE migration_import_runs SET dry_run = 1 WHERE id = " + latest); },
       [&](const std::string&) { return blocked(true, "", "Verified migration run is not complete"); }},
      {"D completed with conflicts",
       [&](ImportedLibrary& lib) {
         lib.sql("UPDATE migration_import_runs SET status = 'completed_with_conflicts', conflict_count = 2 WHERE id = " + latest);
       },
       [&](const std::string&) { return blocked(true, "", "Verified migration run is not complete"); }},
      {"E relative root",
       [&](ImportedLibrary& lib) { lib.sql("UPDATE migration_import_runs SET source_root = 'legacy' WHERE id = " + latest); },
       [&](const std::string&) { return blocked(true, "", "Legacy migration source is not an absolute path"); }},
      {"F a path out of the root, even after a changed file",
       [&](ImportedLibrary& lib) {
         write_file(lib.root / "humans/ann.md", "edited");
         lib.sql("INSERT INTO migration_import_items (id, run_id, source_path, source_kind, source_sha256, status) "
                 "SELECT 'x1', latest_run_id, 'zz/../../outside.md', 'note', '', 'complete' FROM storage_migration_state");
       },
       [&](const std::string& root) { return blocked(true, root, "Migration report contains an unsafe source path"); }},
      {"I unsafe paths of other extensions and paths without one are passed over",
       [&](ImportedLibrary& lib) {
         lib.sql("INSERT INTO migration_import_items (id, run_id, source_path, source_kind, source_sha256, status) "
                 "SELECT 'x1', latest_run_id, '../outside.txt', 'note', '', 'complete' FROM storage_migration_state UNION ALL "
                 "SELECT 'x2', latest_run_id, 'sessions/.json', 'note', '', 'complete' FROM storage_migration_state UNION ALL "
                 "SELECT 'x3', latest_run_id, 'Notes.MD', 'note', '', 'unchanged' FROM storage_migration_state");
       },
       [](const std::string& root) { return status_of(true, true, true, false, kCandidates.size(), candidate_bytes(), root, nullptr); }},
      {"G a folder where a file was",
       [](ImportedLibrary& lib) {
         fs::remove(lib.root / "tasks.json");
         fs::create_directories(lib.root / "tasks.json");
       },
       [&](const std::string& root) {
         return blocked(true, root, "A legacy file could not be verified: " + (fs::path(root) / "tasks.json").string() +
                                        " is not a regular file");
       }},
      {"H one changed file", [](ImportedLibrary& lib) { write_file(lib.root / "tasks.json", "{}"); },
       [&](const std::string& root) { return blocked(true, root, "1 legacy file changed after migration and will not be removed"); }},
      {"H two changed, one of them only in its recorded digest's case",
       [&](ImportedLibrary& lib) {
         write_file(lib.root / "tasks.json", "{}");
         lib.sql("UPDATE migration_import_items SET source_sha256 = upper(source_sha256) WHERE source_path = 'humans/ann.md'");
       },
       [&](const std::string& root) { return blocked(true, root, "2 legacy files changed after migration and will not be removed"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ImportedLibrary lib;
    c.change(lib);
    EXPECT_EQ(lib.status(), c.expected(lib.root.string()));
    // A blocked cleanup fails with the reason and deletes nothing.
    const auto expected = c.expected(lib.root.string());
    if (expected["blockingReason"].is_string()) {
      EXPECT_EQ(rejected(lib.cleanup()), expected["blockingReason"]);
      if (fs::exists(lib.root)) {
        EXPECT_TRUE(fs::exists(lib.root / kCandidates[1].first));
      }
    }
  }
}

TEST(LegacyCleanupStatus, FailsWithoutTheStateRow) {
  ImportedLibrary lib;
  lib.sql("DELETE FROM storage_migration_state");
  const std::string text = "no rows returned by a query that expected to return at least one row";
  EXPECT_EQ(rejected(lib.client->call("plugin:db|get_legacy_cleanup_status")), text);
  EXPECT_EQ(rejected(lib.cleanup()), text);
}

TEST(LegacyCleanup, DeletesTheVerifiedFilesAndTheFoldersItEmptied) {
  ImportedLibrary lib;
  const auto before = lib.status();
  ASSERT_EQ(before["available"], true);
  EXPECT_EQ(resolved(lib.cleanup()), (nlohmann::json{{"deletedFileCount", before["fileCount"]},
                                                     {"deletedBytes", before["totalBytes"]}}));
  for (const auto& [path, text] : kCandidates) EXPECT_FALSE(fs::exists(lib.root / path)) << path;
  // sessions/Work/s1, sessions/Work and sessions held only deleted files; humans keeps its picture.
  EXPECT_FALSE(fs::exists(lib.root / "sessions"));
  EXPECT_EQ(read_file(lib.root / kKept), "png bytes");
  EXPECT_TRUE(fs::is_directory(lib.root));

  EXPECT_EQ(lib.status(), status_of(true, true, false, true, 0, 0, "", nullptr));
  write_file(lib.root / "tasks.json", "back again");
  EXPECT_EQ(resolved(lib.cleanup()), (nlohmann::json{{"deletedFileCount", 0}, {"deletedBytes", 0}}));
  EXPECT_TRUE(fs::exists(lib.root / "tasks.json"));
}

TEST(LegacyCleanup, AVerifiedRunWithNothingLeftRecordsThePhase) {
  ImportedLibrary lib;
  for (const auto& [path, text] : kCandidates) fs::remove(lib.root / path);
  EXPECT_EQ(lib.status()["available"], false);
  EXPECT_EQ(resolved(lib.cleanup()), (nlohmann::json{{"deletedFileCount", 0}, {"deletedBytes", 0}}));
  EXPECT_EQ(lib.status()["alreadyCleaned"], true);
  EXPECT_TRUE(fs::exists(lib.root / kKept));
}

TEST(LegacyCleanup, RefusesLinksOutOfTheRootForFilesAndFolders) {
  const struct {
    std::string name;
    std::string linked;  // below the root, replaced by a link to a copy outside it
    std::string first;   // the first file in the recorded order reached through it
  } cases[] = {{"file", "tasks.json", "tasks.json"}, {"folder", "sessions/Work/s1", "sessions/Work/s1/_meta.json"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ImportedLibrary lib;
    const fs::path outside = lib.database.dir.path() / "outside";
    fs::create_directories(outside);
    fs::rename(lib.root / c.linked, outside / "copy");
    fs::create_symlink(outside / "copy", lib.root / c.linked);

    const auto status = lib.status();
    EXPECT_EQ(status["available"], false);
    EXPECT_EQ(status["blockingReason"], "A legacy file could not be verified: " + (lib.root / c.first).string() +
                                            " is reached through a symbolic link, which the cleanup does not follow");
    EXPECT_FALSE(rejected(lib.cleanup()).empty());
    EXPECT_FALSE(fs::is_empty(outside / "copy"));
    EXPECT_TRUE(fs::is_symlink(lib.root / c.linked));
  }
}

// The plan is made, then the state row or a file changes before the deletion: nothing is deleted.
TEST(LegacyCleanup, AChangeBetweenInspectionAndDeletionDeletesNothing) {
  const struct {
    std::string name;
    std::function<void(ImportedLibrary&)> change;
    std::string error;  // with the root's path for "<root>"
    std::string phase;  // the phase left: the change's own, never one the cleanup recorded
  } cases[] = {
      {"another latest run", [](ImportedLibrary& lib) { lib.sql("UPDATE storage_migration_state SET latest_run_id = 'other'"); },
       "migration verification changed before cleanup could be recorded", "shadow"},
      {"parity lost", [](ImportedLibrary& lib) { lib.sql("UPDATE storage_migration_state SET parity_verified = 0"); },
       "migration verification changed before cleanup could be recorded", "shadow"},
      {"cleaned meanwhile",
       [](ImportedLibrary& lib) { lib.sql("UPDATE storage_migration_state SET phase = 'legacy_files_removed'"); },
       "migration verification changed before cleanup could be recorded", "legacy_files_removed"},
      {"a file edited", [](ImportedLibrary& lib) { write_file(lib.root / "tasks.json", "{}"); },
       "legacy file changed after cleanup verification: <root>/tasks.json", "shadow"},
      {"a file gone", [](ImportedLibrary& lib) { fs::remove(lib.root / "tasks.json"); }, "<root>/tasks.json", "shadow"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ImportedLibrary lib;
    auto outcome = lib.database.run(lib.database.db->run([&](db_core::Connection& conn) -> DbResult<LegacyCleanupResult> {
      auto plan = inspect_legacy_cleanup(conn);
      if (!plan) return std::unexpected(std::move(plan.error()));
      EXPECT_EQ(plan->files.size(), kCandidates.size());
      c.change(lib);
      return apply_legacy_cleanup(conn, *plan);
    }));
    ASSERT_FALSE(outcome.has_value());
    std::string error = c.error;
    if (auto at = error.find("<root>"); at != std::string::npos) error.replace(at, 6, lib.root.string());
    EXPECT_NE(outcome.error().to_string().find(error), std::string::npos) << outcome.error().to_string();
    for (const auto& [path, text] : kCandidates) {
      if (path != "tasks.json") {
        EXPECT_TRUE(fs::exists(lib.root / path)) << path;
      }
    }
    EXPECT_EQ(resolved(lib.client->call("plugin:db|get_legacy_import_report"))["state"]["phase"], c.phase);
  }
}

// A cleanup waits for an import run that holds the lock, and starts once it is let go.
TEST(LegacyCleanupConcurrency, WaitsForTheImportLock) {
  ImportedLibrary lib;
  auto held = lib.database.run(legacy_import_lock().lock());
  auto cleaned = std::async(std::launch::async, [&] {
    auto client = lib.plugin->connect();
    return client.call("plugin:db|cleanup_legacy_files");
  });
  EXPECT_EQ(cleaned.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  EXPECT_TRUE(fs::exists(lib.root / "tasks.json"));
  { auto released = std::move(held); }
  EXPECT_EQ(resolved(cleaned.get())["deletedFileCount"], kCandidates.size());
}

TEST(RemoveEmptiedDirectories, RemovesEmptiedFoldersUpToTheRootOnly) {
  test_support::TempDir dir;
  const fs::path root = dir.path() / "root";
  fs::create_directories(root / "a/b/c");
  fs::create_directories(root / "d");
  fs::create_directories(dir.path() / "outside/e");
  write_file(root / "a/other.md", "kept");
  std::vector<fs::path> folders(100, root / "a/b/c");
  folders.push_back(root / "a/b");
  folders.push_back(root);
  folders.push_back(root / "d/");
  folders.push_back(root / "../outside/e");
  folders.push_back(dir.path() / "outside/e");
  remove_emptied_directories(root, folders);
  EXPECT_FALSE(fs::exists(root / "a/b"));
  EXPECT_TRUE(fs::exists(root / "a/other.md"));
  EXPECT_FALSE(fs::exists(root / "d"));
  EXPECT_TRUE(fs::is_directory(root));
  EXPECT_TRUE(fs::is_directory(dir.path() / "outside/e"));

  // A link below the root to an empty folder outside: the link is no folder to remove, nor its target.
  fs::create_directories(root / "f");
  fs::create_symlink(dir.path() / "outside/e", root / "f/link");
  remove_emptied_directories(root / "", {root / "f/link"});
  EXPECT_TRUE(fs::is_symlink(root / "f/link"));
  EXPECT_TRUE(fs::is_directory(dir.path() / "outside/e"));
}

}  // namespace
}  // namespace db_plugin
