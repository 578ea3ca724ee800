#include "db-core/connect.hpp"

#include <sqlite3.h>

#include "base/log.hpp"

namespace db_core {

PoolOptions default_pool_options() { return PoolOptions{}; }

async::Task<std::expected<void, Error>> load_sync_extension(PooledConnection& conn, ConnectionAge,
                                                            std::optional<db_change::ConnectionSetup> tracking) {
  co_return co_await conn.run([&](Connection& c) -> std::expected<void, Error> {
    sqlite3_busy_timeout(c.raw(), 50);
    // The sync extension would be loaded and initialised here, through the C API.
    sqlite3_busy_timeout(c.raw(), 5000);
    if (!tracking) return {};
    auto tracker = (*tracking)(c.raw());
    if (!tracker) return std::unexpected(Error::other(tracker.error()));
    c.keep_alive(std::move(*tracker));
    return {};
  });
}

std::optional<bool> pool_return_guard_now(const PooledConnection& conn) {
  if (conn.transaction_depth() == 0) return true;
  return std::nullopt;
}

async::Task<std::expected<bool, Error>> pool_return_guard(PooledConnection& conn, ConnectionAge) {
  if (conn.transaction_depth() == 0) co_return true;
  base::log::warn("db_core", "sqlite_connection_returned_in_transaction");
  auto drained = co_await conn.ping();
  if (!drained) {
    base::log::error("db_core", "sqlite_transaction_repair_failed", {{"error", drained.error().to_string()}});
    co_return false;
  }
  if (conn.transaction_depth() != 0) {
    base::log::error("db_core", "sqlite_connection_rejected_in_transaction");
    co_return false;
  }
  base::log::info("db_core", "sqlite_transaction_repaired_before_pool_return");
  co_return true;
}

async::Task<std::expected<Db, DbCoreError>> db_core_connect(DbCoreConfig config) {
  auto [notifier, tracking] = db_change::new_change_notifier(db_change::ChangeTrackingMode::Plain);

  OpenOptions connect{.path = config.path, .wal = config.wal, .foreign_keys = config.foreign_keys};
  PoolOptions options = default_pool_options();
  if (!config.path) {
    options.max_connections = 1;
    options.idle_timeout.reset();
    options.max_lifetime.reset();
  } else if (config.max_connections) {
    options.max_connections = *config.max_connections;
  }
  options.after_connect = [tracking = std::move(tracking)](PooledConnection& conn, ConnectionAge age) {
    return load_sync_extension(conn, age, tracking);
  };
  options.after_release = pool_return_guard;
  options.after_release_now = pool_return_guard_now;

  auto db = Db::open_lazy(std::move(connect), std::move(options), std::move(notifier));
  auto first = co_await db.acquire();
  if (!first) co_return std::unexpected(DbCoreError(std::move(first.error())));
  co_await std::move(*first).release();
  co_return db;
}

}  // namespace db_core
