// Opening temp app.db files with the bundled sync extension.
#include "db-core/rezavoviv/open.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "async/clock.hpp"
#include "async/testing.hpp"
#include "db-core/rezavoviv/members.hpp"
#include "rezavoviv/extension_file.hpp"
#include "test-support/temp_home.hpp"

namespace db_core::rezavoviv_ops {
namespace {

using async::Task;

std::expected<std::string, Error> text_of(Connection& c, const std::string& sql) {
  auto statement = c.prepare(sql);
  if (!statement) return std::unexpected(statement.error());
  auto row = statement->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(Error::row_not_found());
  return statement->column_text(0);
}

DbCoreConfig with_extension(std::optional<std::filesystem::path> path, bool wal = true) {
  return DbCoreConfig{.max_connections = 4, .path = std::move(path), .wal = wal, .rezavoviv = rezavoviv_sync_extension()};
}

TEST(OpenWithExtension, EveryConnectionOfAPoolOfFourLoadsAndVerifiesIt) {
  test_support::TempHome home;
  async::testing::run_paused([&]() -> Task<void> {
    auto db = co_await db_core_connect(with_extension(home.dir.path() / "app.db"));
    EXPECT_TRUE(db.has_value()) << db.error().to_string();
    if (!db) co_return;
    EXPECT_TRUE(db->sync_extension_enabled());
    EXPECT_NE(sync_members(*db), nullptr);
    EXPECT_EQ(db->extension_path(), ::rezavoviv::rezavoviv_extension_file_path().value());
    std::vector<PooledConnection> held;
    for (int i = 0; i < 4; ++i) {
      auto conn = co_await db->acquire();
      EXPECT_TRUE(conn.has_value());
      if (conn) held.push_back(std::move(*conn));
    }
    EXPECT_EQ(db->status().open, 4u);
    for (auto& conn : held) {
      auto seen = co_await conn.run([](Connection& c) -> std::expected<std::string, Error> {
        auto version = text_of(c, "SELECT rezavoviv_version()");
        auto timeout = text_of(c, "PRAGMA busy_timeout");
        auto journal = text_of(c, "PRAGMA journal_mode");
        return version.value_or("?") + " " + timeout.value_or("?") + " " + journal.value_or("?");
      });
      EXPECT_EQ(seen.value_or(""), "1.1.2 5000 wal");
    }
    held.clear();
    co_await db->close();
  }());
}

TEST(OpenWithExtension, AFileDatabaseWithoutWalIsRefusedBeforeAnythingIsCreated) {
  test_support::TempHome home;
  const auto path = home.dir.path() / "sub" / "app.db";
  async::testing::run_paused([&]() -> Task<void> {
    auto db = co_await db_core_connect(with_extension(path, false));
    EXPECT_FALSE(db.has_value());
    if (!db) {
      EXPECT_EQ(db.error().to_string(), "RezavOviv requires WAL journal mode for commit-safe change notifications");
    }
    // In memory there is no journal to check.
    auto memory = co_await db_core_connect(with_extension(std::nullopt, false));
    EXPECT_TRUE(memory.has_value()) << memory.error().to_string();
    if (memory) co_await memory->close();
  }());
  EXPECT_FALSE(std::filesystem::exists(path.parent_path()));
}

TEST(OpenWithExtension, ACorruptedCachedImageIsRewrittenBeforeTheLoad) {
  test_support::TempHome home;
  const auto installed = ::rezavoviv::rezavoviv_install_extension_file().value();
  const auto size = std::filesystem::file_size(installed);
  { std::ofstream(installed, std::ios::binary | std::ios::trunc) << std::string(size, 'x'); }
  async::testing::run_paused([&]() -> Task<void> {
    auto db = co_await db_core_connect(with_extension(home.dir.path() / "app.db"));
    EXPECT_TRUE(db.has_value()) << db.error().to_string();
    if (db) co_await db->close();
  }());
  std::ifstream in(installed, std::ios::binary);
  const std::string now{std::istreambuf_iterator<char>(in), {}};
  const auto image = ::rezavoviv::bundled_extension_image();
  EXPECT_TRUE(now == std::string(reinterpret_cast<const char*>(image.data()), image.size()));
}

TEST(OpenWithExtension, AConnectionThatCannotBePreparedEndsTheOpenAtOnce) {
  test_support::TempHome home;
  const auto path = home.dir.path() / "app.db";
  // A database whose extension state no longer matches the extension: every connection fails to verify.
  async::testing::run_paused([&]() -> Task<void> {
    auto db = co_await db_core_connect(with_extension(path));
    EXPECT_TRUE(db.has_value());
    if (!db) co_return;
    auto broken = co_await db->run([](Connection& c) -> std::expected<void, Error> {
      if (auto done = c.execute("CREATE TABLE items(id TEXT PRIMARY KEY, v)"); !done) return done;
      auto init = text_of(c, "SELECT rezavoviv_init('items')");
      if (!init) return std::unexpected(init.error());
      return c.execute("UPDATE rezavoviv_settings SET value = '0.9.0' WHERE key = 'version'");
    });
    EXPECT_TRUE(broken.has_value()) << broken.error().to_string();
    co_await db->close();

    const auto started = async::Clock::global().now();
    auto again = co_await db_core_connect(with_extension(path));
    EXPECT_FALSE(again.has_value());
    if (!again) {
      EXPECT_EQ(again.error().to_string(), "error with configuration: failed to initialize the rezavoviv extension: sqlite-sync settings version " "is missing or stale");
    }
    EXPECT_LT(async::Clock::global().now() - started, async::Duration(std::chrono::seconds(1)));
  }());
}

TEST(OpenWithExtension, TheLastCopyOfTheHandleStopsTheBackgroundLoop) {
  test_support::TempHome home;
  int stops = 0;
  std::shared_ptr<void> kept;  // the members, kept to look at them once the handle is gone
  async::testing::run_paused([&]() -> Task<void> {
    auto opened = co_await db_core_connect(with_extension(home.dir.path() / "app.db"));
    EXPECT_TRUE(opened.has_value()) << opened.error().to_string();
    if (!opened) co_return;
    std::optional<Db> first = std::move(*opened);
    kept = first->sync_members();
    {
      auto& cell = sync_members(*first)->runtime;
      std::lock_guard lock(cell.mutex);
      cell.state.running = true;
      cell.state.network_initialized = true;
      cell.state.stop_background = [&stops] { ++stops; };
    }
    std::optional<Db> copy = *first;
    auto borrowed = co_await copy->acquire();
    EXPECT_TRUE(borrowed.has_value());
    first.reset();
    EXPECT_EQ(stops, 0);  // a copy is still held
    co_await copy->close();
    copy.reset();
    // A borrowed connection is not a holder of the handle.
    EXPECT_EQ(stops, 1);
    if (borrowed) co_await std::move(*borrowed).release();
  }());
  ASSERT_NE(kept, nullptr);
  auto& state = static_cast<SyncMembers*>(kept.get())->runtime.state;
  EXPECT_FALSE(state.running);
  EXPECT_TRUE(state.network_initialized);
  EXPECT_FALSE(state.stop_background);
}

TEST(OpenWithExtension, NoCacheFolderIsASyncExtensionError) {
  test_support::TempHome home;
  { std::ofstream(home.dir.path() / "cache") << "a file where the folder goes"; }
  async::testing::run_paused([&]() -> Task<void> {
    auto db = co_await db_core_connect(with_extension(home.dir.path() / "app.db"));
    EXPECT_FALSE(db.has_value());
    if (!db) {
      EXPECT_TRUE(db.error().to_string().starts_with("io error: ")) << db.error().to_string();
    }
  }());
}

}  // namespace
}  // namespace db_core::rezavoviv_ops
