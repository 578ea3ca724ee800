// The application data directory, the database reset, the open with its lock retries, the
// crash-reporting consent and the move of the earlier vault layout.
#include "db/app_data_dir.hpp"
#include "db/open_app_database.hpp"
#include "db/startup_services.hpp"
#include "shell_core_fixture.hpp"

#include <async/testing.hpp>
#include <base/log.hpp>
#include <db-core/connect.hpp>

#include <json/json.hpp>
#include <sqlite3.h>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace brevanto {
namespace {

using namespace std::chrono_literals;
using testing::TempHome;

TEST(AppDataDir, PrefersTheBaseDirectoryUnlessOnlyTheBundleDirectoryHoldsADatabase) {
  const struct {
    std::vector<const char*> databases;  // app.db files, relative to XDG_DATA_HOME
    const char* identifier;
    const char* expected;                // relative to XDG_DATA_HOME
  } cases[] = {
      {{}, "ai.theosme.brevanto.stable", "brevanto"},
      {{"ai.theosme.brevanto.stable/app.db"}, "ai.theosme.brevanto.stable", "ai.theosme.brevanto.stable"},
      {{"ai.theosme.brevanto.stable/app.db"}, "ai.theosme.brevanto.nightly", "ai.theosme.brevanto.stable"},
      {{"ai.theosme.brevanto.stable/app.db", "brevanto/app.db"}, "ai.theosme.brevanto.stable", "brevanto"},
      {{}, "ai.theosme.brevanto.staging", "ai.theosme.brevanto.staging"},
      {{}, "ai.theosme.brevanto.Nightly", "brevanto"},
  };
  for (const auto& c : cases) {
    TempHome home;
    for (auto db : c.databases) home.dir.write_file(std::filesystem::path("data") / db, "");
    EXPECT_EQ(resolve_app_data_dir(c.identifier), home.data() / c.expected) << c.identifier;
  }
  TempHome legacy;
  legacy.dir.write_file("data/brevanto-legacy/global.json", "{}");
  EXPECT_EQ(resolve_app_data_dir("ai.theosme.brevanto.stable"), legacy.data() / "brevanto-legacy");
}

TEST(DatabaseReset, MovesAllFilesAsideUnderFreshNamesAndClearsTheMarker) {
  test_support::TempDir dir;
  for (auto name : {"app.db", "app.db-wal", "app.db-shm", "app.db.reset-requested"}) dir.write_file(name, name);
  auto first = apply_database_reset(dir.path());
  ASSERT_TRUE(first && *first) << (first ? "no reset" : first.error());
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "app.db.reset-requested"));
  for (auto suffix : {"", "-wal", "-shm"}) {
    EXPECT_FALSE(std::filesystem::exists(dir.path() / (std::string("app.db") + suffix)));
    EXPECT_EQ(dir.read_file((*first)->filename().string() + suffix), std::string("app.db") + suffix);
  }

  // A second reset within the same second keeps the first backups.
  dir.write_file("app.db", "second");
  dir.write_file("app.db.reset-requested", "");
  auto second = apply_database_reset(dir.path());
  ASSERT_TRUE(second && *second);
  EXPECT_NE(**second, **first);
  EXPECT_EQ(dir.read_file((*first)->filename()), "app.db");
  EXPECT_EQ(dir.read_file((*second)->filename()), "second");
}

TEST(DatabaseReset, DoesNothingWithoutARegularMarkerAndReportsNoBackupWhenNothingMoved) {
  test_support::TempDir dir;
  std::filesystem::create_directory(dir.path() / "app.db.reset-requested");
  dir.write_file("app.db", "kept");
  auto no_reset = apply_database_reset(dir.path());
  ASSERT_TRUE(no_reset);
  EXPECT_FALSE(*no_reset);
  EXPECT_EQ(dir.read_file("app.db"), "kept");

  test_support::TempDir empty;
  empty.write_file("app.db.reset-requested", "");
  auto nothing = apply_database_reset(empty.path());
  ASSERT_TRUE(nothing);
  EXPECT_FALSE(*nothing);
  EXPECT_FALSE(std::filesystem::exists(empty.path() / "app.db.reset-requested"));
}

// A search index at `base` with `entries` rows (none: the empty index every first start makes).
void write_search_index(const std::filesystem::path& base, int entries) {
  std::filesystem::create_directories(base / "search_index");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((base / "search_index" / "index.db").c_str(), &db), SQLITE_OK);
  std::string sql = "CREATE TABLE entries (entity_type TEXT, entity_id TEXT);";
  for (int i = 0; i < entries; ++i) sql += "INSERT INTO entries VALUES ('session', 'n" + std::to_string(i) + "');";
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
}

TEST(DatabaseOpen, AnEmptyFileBesideWhatOnlyContentLeavesIsALibraryFoundEmpty) {
  // What every first start leaves beside app.db, whether or not it ended.
  const auto first_start = [](TempHome& home) {
    write_search_index(home.base(), 0);
    home.dir.write_file("data/brevanto/store.json",
                        R"({"desktop":"{\"OnboardingNeeded2\":false}","updater2":"{\"LastSeenVersion\":\"0.1.0\"}"})");
    home.dir.write_file("data/brevanto/launch.lock", "");
  };
  const struct {
    const char* name;
    const char* library;  // app.db's content; none: no file
    std::function<void(TempHome&)> beside;
    bool found_empty;
  } cases[] = {
      {"a session folder", "", [](TempHome& home) { home.dir.write_file("data/brevanto/sessions/0f6c2a10-0000-4000-8000-000000000001/audio.mp3", "mp3"); }, true},
      {"nothing: a first start stopped right after making the file", "", [](TempHome&) {}, false},
      {"what a first start makes", "", first_start, false},
      {"notes only: the search index holds them", "",
       [&](TempHome& home) {
         first_start(home);
         std::filesystem::remove(home.base() / "search_index" / "index.db");
         write_search_index(home.base(), 1);
       },
       true},
      {"a backup of an earlier reset", "", [](TempHome& home) { home.dir.write_file("data/brevanto/app.db.1767225600.bak", "SQLite format 3"); }, true},
      {"a value the user set", "",
       [&](TempHome& home) {
         first_start(home);
         home.dir.write_file("data/brevanto/store.json", R"({"crvn-tray":"{\"show_events_in_menu_bar\":false}"})");
       },
       true},
      {"a library file beside a session", "SQLite format 3", [](TempHome& home) { home.dir.write_file("data/brevanto/sessions/0f6c2a10-0000-4000-8000-000000000001/audio.mp3", "mp3"); }, false},
      {"no file beside a session: a new library", nullptr, [](TempHome& home) { home.dir.write_file("data/brevanto/sessions/0f6c2a10-0000-4000-8000-000000000001/audio.mp3", "mp3"); }, false},
  };
  for (const auto& c : cases) {
    TempHome home;
    std::filesystem::create_directories(home.base());
    c.beside(home);
    if (c.library) home.dir.write_file("data/brevanto/app.db", c.library);
    EXPECT_EQ(library_found_empty(home.base(), home.base()), c.found_empty) << c.name;
  }
  // Start-up neither opens nor changes it.
  TempHome home;
  home.dir.write_file("data/brevanto/sessions/0f6c2a10-0000-4000-8000-000000000001/audio.mp3", "mp3");
  home.dir.write_file("data/brevanto/app.db", "");
  auto db = async::testing::run_paused(open_app_database("ai.theosme.brevanto.stable", [](const std::string&) {}));
  ASSERT_FALSE(db);
  ASSERT_TRUE(db.error().problem);
  EXPECT_EQ(db.error().problem->kind, db_plugin::LibraryProblemKind::found_empty);
  EXPECT_EQ(std::filesystem::file_size(home.base() / "app.db"), 0u);
  EXPECT_FALSE(std::filesystem::exists(home.base() / "app.db-wal"));
}

// library_access_problem for `dir` as the unprivileged user 65534 would find it (root passes any mode),
// told as "<kind> <file> <reason>" ("-" for none); the test's own process keeps its user.
std::string access_problem_as_nobody(const std::filesystem::path& dir) {
  int out[2];
  if (::pipe(out) != 0) return "pipe failed";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(out[0]);
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
    std::string told = "-";
    if (auto problem = library_access_problem(dir)) {
      told = std::string(json::to_text(problem->kind)) + " " + problem->file.value_or("-") + " " + problem->reason.value_or("-");
    }
    (void)!::write(out[1], told.data(), told.size());
    ::_exit(0);
  }
  ::close(out[1]);
  std::string told;
  char buffer[512];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) told.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return told;
}

// Each file of the library as user 65534 owns it (its folder too), with the mode given; `owner_of_wal`
// another user's -wal, when root can make one.
TEST(DatabaseOpen, ARefusedFileOfTheLibraryIsToldWithTheFileAndTheSystemsReason) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand the files to an unprivileged user";
  const struct {
    const char* name;
    mode_t wal_mode;
    uid_t wal_owner;
    std::string told;  // with "<dir>" for the folder
  } cases[] = {
      {"a -wal its owner made read-only", 0444, 65534, "\"cannot_write\" <dir>/app.db-wal Permission denied"},
      {"a -wal of another user's", 0600, 0, "\"other_owner\" <dir>/app.db-wal -"},
      {"files it may write", 0600, 65534, "-"},
  };
  for (const auto& c : cases) {
    test_support::TempDir dir;
    for (auto name : {"app.db", "app.db-wal"}) dir.write_file(name, "x");
    for (auto path : {dir.path(), dir.path() / "app.db"}) ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    const auto wal = dir.path() / "app.db-wal";
    ASSERT_EQ(::chown(wal.c_str(), c.wal_owner, c.wal_owner), 0);
    ASSERT_EQ(::chmod(wal.c_str(), c.wal_mode), 0);
    // The folders above it are crossed on the way.
    for (auto above = dir.path().parent_path(); above.has_relative_path(); above = above.parent_path()) {
      if ((std::filesystem::status(above).permissions() & std::filesystem::perms::others_exec) == std::filesystem::perms::none)
        GTEST_SKIP() << above << " cannot be crossed by another user";
    }
    auto told = c.told;
    if (auto at = told.find("<dir>"); at != std::string::npos) told.replace(at, 5, dir.path().string());
    EXPECT_EQ(access_problem_as_nobody(dir.path()), told) << c.name;
  }
}

TEST(DatabaseLockedError, IsACaseSensitiveSubstring) {
  const struct {
    const char* text;
    bool locked;
  } cases[] = {
      {"error returned from database: (code: 5) database is locked", true},
      {"database table is locked: notes", true},
      {"Database Is Locked", false},
      {"unable to open database file", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_database_locked_error(c.text), c.locked) << c.text;
}

struct ScriptedOpener {
  std::vector<std::string> failures;  // one per attempt, before the open succeeds
  std::shared_ptr<std::size_t> attempts = std::make_shared<std::size_t>(0);
  std::shared_ptr<std::vector<async::TimePoint>> times = std::make_shared<std::vector<async::TimePoint>>();

  DatabaseOpener opener() {
    return [self = *this](std::filesystem::path) -> async::Task<std::expected<db_core::Db, std::string>> {
      const auto attempt = (*self.attempts)++;
      self.times->push_back(async::Clock::global().now());
      if (attempt < self.failures.size()) co_return std::unexpected(self.failures[attempt]);
      db_core::DbCoreConfig memory{.max_connections = 1};
      auto db = co_await db_core::db_core_connect(memory);
      if (!db) co_return std::unexpected(db.error().to_string());
      co_return std::move(*db);
    };
  }
};

TEST(DatabaseOpen, RetriesALockedDatabaseTwelveTimesFiveSecondsApart) {
  const std::string locked = "error returned from database: (code: 5) database is locked";
  const struct {
    std::vector<std::string> failures;
    std::size_t expected_lines;
    bool opens;
  } cases[] = {
      {{locked, locked, locked}, 3, true},
      {std::vector<std::string>(13, locked), 12, false},
      {{"unable to open database file"}, 0, false},
  };
  for (const auto& c : cases) {
    ScriptedOpener script{c.failures};
    std::vector<std::string> lines;
    auto opened = async::testing::run_paused(
        open_with_lock_retries("app.db", script.opener(), [&](const std::string& line) { lines.push_back(line); }));
    EXPECT_EQ(lines.size(), c.expected_lines);
    EXPECT_EQ(opened.has_value(), c.opens);
    if (!lines.empty()) {
      EXPECT_EQ(lines.front(), "application database is locked by another process; retrying (1/12): " + locked);
      EXPECT_EQ((*script.times)[1] - (*script.times)[0], 5s);
    }
    if (!opened) {
      EXPECT_EQ(opened.error(), "failed to open application database: " + c.failures.back());
    }
  }
}

TEST(DatabaseOpen, AppliesARequestedResetAndOpensAFreshDatabase) {
  TempHome home;
  home.dir.write_file("data/brevanto/app.db", "not a database");
  home.dir.write_file("data/brevanto/app.db.reset-requested", "");
  std::vector<std::string> lines;
  auto db = async::testing::run_paused(open_app_database("ai.theosme.brevanto.stable",
                                                         [&](const std::string& line) { lines.push_back(line); }));
  ASSERT_TRUE(db) << db.error().error;
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("moved the application database aside for a fresh start: " + home.base().string() + "/app.db."))
      << lines[0];
  async::testing::run_paused(db->close());
}

TEST(DatabaseOpen, WithoutTheExtensionOnlyADatabaseNeverSetUpForItOpensLocalOnly) {
  for (auto [schema, refused] : {std::pair{"CREATE TABLE rezavoviv_table_settings (x)", true},
                                 {"CREATE TABLE t (x); CREATE TRIGGER g AFTER INSERT ON t BEGIN SELECT 'REZAVOVIV_x'; END", true},
                                 {"CREATE TABLE t (x); CREATE TRIGGER g AFTER INSERT ON t BEGIN SELECT "
                                  "'rezavoviv_workspace_binding'; END",
                                  false}}) {
    TempHome home;
    // No cache folder can be made, so the extension cannot be installed for the primary open or the probe.
    home.dir.write_file("cache", "a file where the folder goes");
    auto path = home.dir.path() / "app.db";
    auto setup = db_core::Connection::open({.path = path});
    ASSERT_TRUE(setup);
    ASSERT_TRUE(setup->execute(schema));
    auto logged = std::make_shared<base::log::CapturingSubscriber>();
    auto previous = base::log::set_subscriber(logged);
    auto opened = async::testing::run_paused(open_database_with_fallback(path));
    base::log::set_subscriber(previous);
    EXPECT_EQ(!opened.has_value(), refused) << schema;
    if (!opened) {
      EXPECT_TRUE(opened.error().starts_with("io error: ")) << opened.error();
    }
    EXPECT_EQ(logged->contains("rezavoviv extension is unavailable for an initialized local replica"), refused);
    EXPECT_EQ(logged->contains("rezavoviv extension is unavailable; opened the app database in local-only mode"),
              !refused);
    if (opened) {
      EXPECT_FALSE(opened->sync_extension_enabled());
      async::testing::run_paused(opened->close());
    }
  }
}

TEST(DatabaseOpen, OpensWithTheSyncExtensionLoaded) {
  TempHome home;
  auto opened = async::testing::run_paused(open_database_with_fallback(home.dir.path() / "app.db"));
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_TRUE(opened->sync_extension_enabled());
  auto version = async::testing::run_paused(opened->run([](db_core::Connection& c) -> std::expected<std::string, db_core::Error> {
    auto statement = c.prepare("SELECT rezavoviv_version()");
    if (!statement) return std::unexpected(statement.error());
    if (auto row = statement->step(); !row) return std::unexpected(row.error());
    return statement->column_text(0);
  }));
  EXPECT_EQ(version.value_or(""), "1.1.2");
  async::testing::run_paused(opened->close());
}

TEST(CrashReportingConsent, TheCrashReportingRowWinsWhenItHoldsABoolean) {
  using Rows = std::vector<SettingRow>;
  auto consent = [](const Rows& rows) {
    return read_startup_consent(rows, "crash_reporting_consent")
        .value_or(read_startup_consent(rows, "telemetry_consent").value_or(false));
  };
  const struct {
    Rows rows;
    bool expected;
  } cases[] = {
      {{}, false},
      {{{"crash_reporting_consent", "false"}, {"telemetry_consent", "true"}}, false},
      {{{"crash_reporting_consent", "null"}, {"telemetry_consent", "true"}}, true},
      {{{"crash_reporting_consent", "\"true\""}, {"telemetry_consent", "true"}}, true},
      {{{"crash_reporting_consent", "1"}, {"telemetry_consent", "true"}}, true},
      {{{"telemetry_consent", "false"}}, false},
      {{{"crash_reporting_consent", " true\n"}}, true},
      {{{"crash_reporting_consent", "true,"}, {"telemetry_consent", "false"}}, false},
      {{{"crash_reporting_consent", "True"}}, false},
      {{{"Crash_reporting_consent", "true"}}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(consent(c.rows), c.expected) << ::testing::PrintToString(c.rows);
}

TEST(CrashReportingConsent, IsReadFromTheDatabaseAndFalseWithoutTheTable) {
  auto read = [](const char* schema) {
    return async::testing::run_paused([](std::string schema) -> async::Task<bool> {
      db_core::DbCoreConfig memory{.max_connections = 1};
      auto db = co_await db_core::db_core_connect(memory);
      EXPECT_TRUE(db);
      if (!db) co_return false;
      auto setup = [schema](db_core::Connection& c) -> std::expected<void, db_core::Error> { return c.execute(schema); };
      if (!schema.empty()) {
        EXPECT_TRUE(co_await db->run(setup));
      }
      const bool consent = co_await load_crash_reporting_consent(*db);
      co_await db->close();
      co_return consent;
    }(schema));
  };
  EXPECT_FALSE(read(""));
  EXPECT_TRUE(read("CREATE TABLE app_settings (id TEXT PRIMARY KEY, value_json TEXT);"
                   "INSERT INTO app_settings VALUES ('telemetry_consent', 'true');"));
}

TEST(CustomVaultMove, MovesTheNamedVaultIntoTheGlobalBaseOnceAndSaysSo) {
  TempHome home;
  home.env.set("VAULT_ROOT", home.dir.path().string());
  home.dir.write_file("old-vault/sessions/s1/meta.json", "{}");
  home.dir.write_file("old-vault/AGENTS.md", "# Corvane notes");
  home.dir.write_file("old-vault/unrelated.txt", "stays");
  home.dir.write_file("data/brevanto/search_index/x", "");
  home.dir.write_file("data/brevanto/global.json", R"({"vault_path": "$VAULT_ROOT/old-vault", "theme": "dark"})");

  EXPECT_EQ(move_custom_vault("ai.theosme.brevanto.stable"),
            "moved notes and recordings from " + (home.dir.path() / "old-vault").string() + " to " +
                home.base().string() + "\n");
  EXPECT_EQ(home.dir.read_file("data/brevanto/sessions/s1/meta.json"), "{}");
  EXPECT_FALSE(std::filesystem::exists(home.base() / "search_index"));
  EXPECT_EQ(nlohmann::json::parse(home.dir.read_file("data/brevanto/global.json")), nlohmann::json({{"theme", "dark"}}));
  EXPECT_FALSE(std::filesystem::exists(home.dir.path() / "old-vault/sessions"));
  EXPECT_FALSE(std::filesystem::exists(home.dir.path() / "old-vault/AGENTS.md"));
  EXPECT_TRUE(std::filesystem::exists(home.dir.path() / "old-vault/unrelated.txt"));

  EXPECT_EQ(move_custom_vault("ai.theosme.brevanto.stable"), std::nullopt) << "nothing is left to move";
}

TEST(CustomVaultMove, SaysNothingWithoutAMoveAndReportsAFailureKeepingTheSetting) {
  const struct {
    const char* vault_path;  // null: no global.json
    bool fails;
  } cases[] = {
      {nullptr, false},
      {"$DEFAULT", false},
      {"~/data/brevanto", false},  // the global base under another name
      {"~/old-vault", true},       // its settings.json cannot replace the folder of that name in the base
  };
  for (const auto& c : cases) {
    TempHome home;
    home.dir.write_file("old-vault/settings.json", "{}");
    std::filesystem::create_directories(home.base() / "settings.json" / "blocker");
    if (c.vault_path) home.dir.write_file("data/brevanto/global.json", nlohmann::json{{"vault_path", c.vault_path}}.dump());

    auto said = move_custom_vault("ai.theosme.brevanto.stable");
    const char* label = c.vault_path ? c.vault_path : "no global.json";
    if (!c.fails) {
      EXPECT_EQ(said, std::nullopt) << label;
      continue;
    }
    ASSERT_TRUE(said) << label;
    EXPECT_TRUE(said->starts_with("failed to move notes and recordings into " + home.base().string() +
                                  "; will retry on next launch: "))
        << *said;
    EXPECT_TRUE(said->ends_with("\n")) << *said;
    EXPECT_TRUE(nlohmann::json::parse(home.dir.read_file("data/brevanto/global.json")).contains("vault_path"));
  }
}

}  // namespace
}  // namespace brevanto
