// Loading the bundled extension into pooled connections of temp databases.
#include "rezavoviv/load.hpp"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <fstream>

#include "async/clock.hpp"
#include "async/testing.hpp"
#include "db-core/db.hpp"
#include "rezavoviv/api.hpp"
#include "test-support/temp_home.hpp"

namespace rezavoviv {
namespace {

using namespace std::chrono_literals;
using async::Task;

std::expected<std::string, db_core::Error> text_of(db_core::Connection& c, const std::string& sql) {
  auto statement = c.prepare(sql);
  if (!statement) return std::unexpected(statement.error());
  auto row = statement->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(db_core::Error::row_not_found());
  return statement->column_text(0);
}

struct Loading : ::testing::Test {
  void SetUp() override {
    auto prepared = prepare_rezavoviv_cells(cells, db_path());
    ASSERT_TRUE(prepared.has_value()) << prepared.error().to_string();
    extension = *prepared;
  }
  std::filesystem::path db_path() const { return home.dir.path() / "app.db"; }

  // A pool without hooks: each test runs the step itself.
  template <class F>
  void with_connection(F body, bool wal = true) {
    async::testing::run_paused([&]() -> Task<void> {
      auto db = db_core::Db::open_lazy({.path = db_path(), .wal = wal}, {});
      auto conn = co_await db.acquire();
      EXPECT_TRUE(conn.has_value());
      if (conn) co_await body(*conn);
    }());
  }

  test_support::TempHome home;
  RezavovivCells cells;
  std::filesystem::path extension;
};

TEST_F(Loading, LoadsVerifiesAndPreparesTheEnabledTables) {
  with_connection([&](db_core::PooledConnection& conn) -> Task<void> {
    co_await conn.run([](db_core::Connection& c) { return c.execute("CREATE TABLE items(id TEXT PRIMARY KEY, v)"); });
    rezavoviv_set_tables(cells, {{.table_name = "items", .enabled = true}, {.table_name = "missing", .enabled = false}});
    auto loaded = co_await load_sync_extension(conn, cells);
    EXPECT_TRUE(loaded.has_value()) << loaded.error().to_string();
    auto checks = co_await conn.run([](db_core::Connection& c) -> std::expected<void, db_core::Error> {
      EXPECT_EQ(text_of(c, "SELECT rezavoviv_version()").value_or(""), "1.1.2");
      EXPECT_EQ(text_of(c, "SELECT rezavoviv_is_enabled('items')").value_or(""), "1");
      EXPECT_EQ(text_of(c, "PRAGMA busy_timeout").value_or(""), "5000");
      // SQL-level loading stays off.
      EXPECT_FALSE(text_of(c, "SELECT load_extension('/tmp/x')").has_value());
      return {};
    });
    EXPECT_TRUE(checks.has_value());
  });
}

TEST_F(Loading, AChangedCacheFileIsRewrittenBeforeTheLoad) {
  const auto size = std::filesystem::file_size(extension);
  { std::ofstream(extension, std::ios::binary | std::ios::trunc) << std::string(size, '\x7f'); }
  with_connection([&](db_core::PooledConnection& conn) -> Task<void> {
    auto loaded = co_await load_sync_extension(conn, cells);
    EXPECT_TRUE(loaded.has_value()) << loaded.error().to_string();
  });
  std::ifstream in(extension, std::ios::binary);
  const std::string now{std::istreambuf_iterator<char>(in), {}};
  const auto image = bundled_extension_image();
  EXPECT_EQ(now, std::string(reinterpret_cast<const char*>(image.data()), image.size()));
}

TEST_F(Loading, AFileThatIsNotTheImageFailsAtOnce) {
  const auto planted = home.dir.path() / "planted.so";
  { std::ofstream(planted) << "not the image"; }
  RezavovivCells elsewhere;
  rezavoviv_register_load_lock(elsewhere, planted, db_path());
  with_connection([&](db_core::PooledConnection& conn) -> Task<void> {
    const auto started = async::Clock::global().now();
    auto loaded = co_await load_sync_extension(conn, elsewhere);
    EXPECT_FALSE(loaded.has_value());
    if (loaded) co_return;
    EXPECT_EQ(loaded.error().to_string(),
              "failed to initialize the rezavoviv extension: the sqlite-sync extension file does not match the bundled "
              "image");
    EXPECT_EQ(async::Clock::global().now(), started);
    EXPECT_FALSE(to_configuration_error(loaded.error()).retryable());
  });
}

TEST_F(Loading, ABusyDatabaseIsRetriedForFiveSecondsWithGrowingDelays) {
  // A rollback-journal database held exclusively by another connection: reading its schema is busy.
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open(db_path().c_str(), &holder), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(holder, "CREATE TABLE t(v); BEGIN EXCLUSIVE; INSERT INTO t VALUES (1)", nullptr, nullptr,
                         nullptr),
            SQLITE_OK);
  with_connection(
      [&](db_core::PooledConnection& conn) -> Task<void> {
        const auto started = async::Clock::global().now();
        auto loaded = co_await load_sync_extension(conn, cells);
        EXPECT_FALSE(loaded.has_value());
        if (loaded) co_return;
        EXPECT_TRUE(is_busy_or_locked(loaded.error())) << loaded.error().to_string();
        // 10 + 20 + 40 + 80 + 160 ms, then 320 ms each, the last sleep cut to what is left of 5 s.
        EXPECT_EQ(async::Clock::global().now() - started, async::Duration(5s));
        auto timeout = co_await conn.run([](db_core::Connection& c) { return text_of(c, "PRAGMA busy_timeout"); });
        EXPECT_EQ(timeout.value_or(""), "5000");
      },
      false);
  sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(holder);
}

// (The bundled extension reads its site id from rezavoviv_site_id on each call, so the site-id comparison
// cannot be made to differ here.)
TEST_F(Loading, VerificationRefusesAStrangeInternalState) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"", ""},
      {"DROP TABLE rezavoviv_schema_versions", "sqlite-sync internal schema is incomplete (3/4 tables)"},
      {"UPDATE rezavoviv_settings SET value = '1.0.0' WHERE key = 'version'",
       "sqlite-sync settings version is missing or stale"},
      {"DELETE FROM rezavoviv_settings WHERE key = 'version'", "sqlite-sync settings version is missing or stale"},
  };
  with_connection([&](db_core::PooledConnection& conn) -> Task<void> {
    co_await conn.run([](db_core::Connection& c) { return c.execute("CREATE TABLE items(id TEXT PRIMARY KEY, v)"); });
    rezavoviv_set_tables(cells, {{.table_name = "items", .enabled = true}});
    EXPECT_TRUE(co_await load_sync_extension(conn, cells));
    for (const auto& [change, text] : cases) {
      auto verified = co_await conn.run([&](db_core::Connection& c) -> std::expected<std::string, db_core::Error> {
        if (auto done = c.execute("SAVEPOINT s;" + change); !done) return std::unexpected(done.error());
        auto result = verify_sync_extension(c);
        (void)c.execute("ROLLBACK TO s; RELEASE s");
        return result ? std::string() : result.error().to_string();
      });
      EXPECT_EQ(verified.value_or("?"), text.empty() ? "" : "failed to initialize the rezavoviv extension: " + text)
          << change;
    }
  });
}

TEST(LoadErrors, BusyOrLockedIsWhatIsRetried) {
  const std::vector<std::pair<RezavovivError, bool>> cases{
      {db_core::Error::database(5, "database is locked"), true},
      {db_core::Error::database(6, "database table is locked"), true},
      {db_core::Error::database(517, "database is locked"), true},  // SQLITE_BUSY_SNAPSHOT
      {db_core::Error::database(1, "no such table: x"), false},
      {db_core::Error::pool_timed_out(), false},
      {RezavovivError::ExtensionInitialization{"failed to load sqlite-sync (sqlite error 5): busy"}, true},
      {RezavovivError::ExtensionInitialization{"Database Is Locked"}, true},
      {RezavovivError::ExtensionInitialization{"expected sqlite-sync 1.1.2, loaded 1.0"}, false},
      {RezavovivError::ExtensionInitialization{"sqlite-sync extension path contains a NUL byte"}, false},
  };
  for (const auto& [error, busy] : cases) {
    EXPECT_EQ(is_busy_or_locked(error), busy) << error.to_string();
    EXPECT_EQ(to_configuration_error(error).retryable(), busy);
    EXPECT_EQ(to_configuration_error(error).to_string(), "error with configuration: " + error.to_string());
  }
}

}  // namespace
}  // namespace rezavoviv
