#include "db/open_app_database.hpp"

#include <storage/private_files.hpp>

#include "db/app_data_dir.hpp"

#include <async/clock.hpp>
#include <base/log.hpp>
#include <db-core/connect.hpp>
#include <db-core/rezavoviv/open.hpp>

#include <algorithm>
#include <cstdio>

namespace brevanto {

namespace {

// True when the schema was set up for the sync extension.
std::expected<bool, db_core::Error> is_initialized_replica(db_core::Connection& connection) {
  auto statement = connection.prepare(
      "SELECT type, name, sql FROM sqlite_master WHERE type IN ('table', 'trigger')");
  if (!statement) return std::unexpected(statement.error());
  for (;;) {
    auto row = statement->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return false;
    const auto type = statement->column_text(0);
    if (type == "table" && statement->column_text(1) == "rezavoviv_table_settings") return true;
    if (type != "trigger") continue;
    std::string sql = statement->column_text(2);
    std::ranges::transform(sql, sql.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (std::size_t at; (at = sql.find("rezavoviv_workspace_binding")) != std::string::npos;)
      sql.erase(at, std::string_view("rezavoviv_workspace_binding").size());
    if (sql.find("rezavoviv_") != std::string::npos) return true;
  }
}

}  // namespace

void say_on_stderr(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fputc('\n', stderr);
}

async::Task<std::expected<db_core::Db, std::string>> open_database_with_fallback(std::filesystem::path path) {
  db_core::DbCoreConfig primary{.max_connections = 4, .path = path, .wal = true, .foreign_keys = true,
                                .rezavoviv = db_core::rezavoviv_ops::rezavoviv_sync_extension()};
  auto db = co_await db_core::db_core_connect(std::move(primary));
  if (db) co_return std::move(*db);
  const std::string rezavoviv_error = db.error().to_string();

  // Whether the extension loads at all, on a private in-memory database.
  db_core::DbCoreConfig probe{.max_connections = 4, .wal = true, .foreign_keys = true,
                              .rezavoviv = db_core::rezavoviv_ops::rezavoviv_sync_extension()};
  auto probed = co_await db_core::db_core_connect(std::move(probe));
  if (probed) {
    co_await probed->close();
    co_return std::unexpected(rezavoviv_error);
  }
  const std::string probe_error = probed.error().to_string();

  db_core::DbCoreConfig local_only{.max_connections = 4, .path = path, .wal = true, .foreign_keys = true};
  auto local = co_await db_core::db_core_connect(std::move(local_only));
  if (!local) co_return std::unexpected(local.error().to_string());

  auto query = [](db_core::Connection& c) { return is_initialized_replica(c); };
  auto replica = co_await local->run(query);
  if (!replica) {
    co_await local->close();
    co_return std::unexpected(replica.error().to_string());
  }
  if (*replica) {
    co_await local->close();
    base::log::error("corvane_desktop_lib", "rezavoviv extension is unavailable for an initialized local replica",
                     {{"rezavoviv_error", rezavoviv_error}, {"probe_error", probe_error}});
    co_return std::unexpected(rezavoviv_error);
  }
  base::log::warn("corvane_desktop_lib", "rezavoviv extension is unavailable; opened the app database in local-only mode",
                  {{"rezavoviv_error", rezavoviv_error}, {"probe_error", probe_error}});
  co_return std::move(*local);
}

std::expected<db_core::Db, std::string> open_database_later(std::filesystem::path path) {
  db_core::DbCoreConfig primary{.max_connections = 4, .path = path, .wal = true, .foreign_keys = true,
                                .rezavoviv = db_core::rezavoviv_ops::rezavoviv_sync_extension()};
  auto db = db_core::db_core_connect_lazy(std::move(primary));
  if (db) return std::move(*db);
  base::log::warn("corvane_desktop_lib", "rezavoviv extension is unavailable; the app database opens in local-only mode",
                  {{"rezavoviv_error", db.error().to_string()}});
  auto local = db_core::db_core_connect_lazy({.max_connections = 4, .path = std::move(path), .wal = true, .foreign_keys = true});
  if (!local) return std::unexpected(local.error().to_string());
  return std::move(*local);
}

async::Task<std::expected<db_core::Db, std::string>> open_with_lock_retries(std::filesystem::path path,
                                                                            DatabaseOpener open, StartupSay say) {
  for (std::uint32_t retries = 0;;) {
    auto db = co_await open(path);
    if (db) co_return std::move(*db);
    if (retries < kDatabaseOpenRetries && is_database_locked_error(db.error())) {
      ++retries;
      say("application database is locked by another process; retrying (" + std::to_string(retries) + "/" +
          std::to_string(kDatabaseOpenRetries) + "): " + db.error());
      co_await async::sleep(kDatabaseRetryWait);
      continue;
    }
    co_return std::unexpected("failed to open application database: " + db.error());
  }
}

async::Task<std::expected<db_core::Db, std::string>> open_app_database(std::string identifier, StartupSay say) {
  auto dir = resolve_app_data_dir(identifier);
  if (!dir) co_return std::unexpected(std::string("application data directory is unavailable"));
  if (auto error = storage::ensure_private_directory(*dir))
    co_return std::unexpected("failed to create application data directory: " + error.message());
  // Files an older build made with the default mode.
  for (const char* name : {"app.db", "app.db-wal", "app.db-shm"}) (void)storage::make_private(*dir / name);

  auto reset = apply_database_reset(*dir);
  if (!reset) say("failed to reset the application database: " + reset.error());
  else if (*reset) say("moved the application database aside for a fresh start: " + (*reset)->string());

  DatabaseOpener opener = [](std::filesystem::path path) { return open_database_with_fallback(std::move(path)); };
  co_return co_await open_with_lock_retries(*dir / "app.db", std::move(opener), std::move(say));
}

}  // namespace brevanto
