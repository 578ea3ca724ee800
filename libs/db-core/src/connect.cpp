#include "db-core/connect.hpp"

#include <sqlite3.h>

#include "base/log.hpp"

namespace db_core {

PoolOptions default_pool_options() { return PoolOptions{}; }

async::Task<std::expected<void, Error>> prepare_connection(
    PooledConnection& conn, std::optional<db_change::ConnectionSetup> tracking,
    std::function<async::Task<std::expected<void, Error>>(PooledConnection&)> load) {
  if (tracking) {
    auto installed = co_await conn.run([&](Connection& c) -> std::expected<void, Error> {
      auto tracker = (*tracking)(c.raw());
      if (!tracker) return std::unexpected(Error::configuration(tracker.error(), false));
      c.keep_alive(std::move(*tracker));
      return {};
    });
    if (!installed) co_return installed;
  }
  if (!load) co_return std::expected<void, Error>{};
  co_return co_await load(conn);
}

std::optional<bool> pool_return_guard_now(const PooledConnection& conn) {
  if (conn.transaction_depth() == 0 && !conn.control().in_sqlite_transaction()) return true;
  return std::nullopt;
}

async::Task<std::expected<bool, Error>> pool_return_guard(PooledConnection& conn, ConnectionAge) {
  const auto clean = [](Connection& c) { return c.transaction_depth() == 0 && !c.in_transaction(); };
  if (conn.transaction_depth() == 0) {
    // A transaction opened by a plain statement (BEGIN, SAVEPOINT) that nobody ended, as a task dropped
    // between its SAVEPOINT and its RELEASE leaves: rolled back here, never handed to the next borrower.
    const auto roll_back = [clean](Connection& c) -> std::expected<bool, Error> {
      if (!c.in_transaction()) return true;
      base::log::warn("db_core", "sqlite_connection_returned_in_transaction");
      if (auto rolled = c.execute("ROLLBACK"); !rolled) return std::unexpected(rolled.error());
      return clean(c);
    };
    auto repaired = co_await conn.run(roll_back);
    if (!repaired) {
      base::log::error("db_core", "sqlite_transaction_repair_failed", {{"error", repaired.error().to_string()}});
      co_return false;
    }
    co_return *repaired;
  }
  base::log::warn("db_core", "sqlite_connection_returned_in_transaction");
  auto drained = co_await conn.ping();
  if (!drained) {
    base::log::error("db_core", "sqlite_transaction_repair_failed", {{"error", drained.error().to_string()}});
    co_return false;
  }
  const auto check = [clean](Connection& c) -> std::expected<bool, Error> { return clean(c); };
  auto kept = co_await conn.run(check);
  if (!kept || !*kept) {
    base::log::error("db_core", "sqlite_connection_rejected_in_transaction");
    co_return false;
  }
  base::log::info("db_core", "sqlite_transaction_repaired_before_pool_return");
  co_return true;
}

namespace {

// The pool of db_core_connect, before any connection is opened; `sync_wal` tells whether the journal
// mode must be read back.
std::expected<Db, DbCoreError> open_pool(DbCoreConfig config, bool& sync_wal,
                                         std::function<DbCoreError(std::expected<std::string, Error>)>& wal_required) {
  auto sync = std::move(config.rezavoviv);
  if (sync && config.path && !config.wal) return std::unexpected(sync->wal_required(std::string("off")));
  auto [notifier, tracking] = db_change::new_change_notifier(sync ? db_change::ChangeTrackingMode::Rezavoviv
                                                                  : db_change::ChangeTrackingMode::Plain);

  OpenOptions connect{.path = config.path, .wal = config.wal, .foreign_keys = config.foreign_keys};
  if (config.path && config.path->has_parent_path()) {
    std::error_code error;
    std::filesystem::create_directories(config.path->parent_path(), error);
    if (error) return std::unexpected(DbCoreError(DbCoreError::Io{error.message()}));
  }
  std::optional<SyncAttachment> attachment;
  if (sync) {
    auto extension = sync->prepare(config.path);
    if (!extension) return std::unexpected(std::move(extension.error()));
    attachment = SyncAttachment{
        .extension_path = *extension, .members = sync->members, .release_handle = sync->release_handle};
  }

  PoolOptions options = default_pool_options();
  if (!config.path) {
    options.max_connections = 1;
    options.idle_timeout.reset();
    options.max_lifetime.reset();
  } else if (config.max_connections) {
    options.max_connections = *config.max_connections;
  }
  std::function<async::Task<std::expected<void, Error>>(PooledConnection&)> load;
  if (sync) load = sync->load;
  options.after_connect = [tracking = std::move(tracking), load = std::move(load)](PooledConnection& conn,
                                                                                 ConnectionAge) {
    return prepare_connection(conn, tracking, load);
  };
  options.after_release = pool_return_guard;
  options.after_release_now = pool_return_guard_now;

  sync_wal = sync && config.path;
  if (sync) wal_required = sync->wal_required;
  return Db::open_lazy(std::move(connect), std::move(options), std::move(notifier), std::move(attachment));
}

}  // namespace

std::expected<Db, DbCoreError> db_core_connect_lazy(DbCoreConfig config) {
  bool sync_wal = false;
  std::function<DbCoreError(std::expected<std::string, Error>)> wal_required;
  return open_pool(std::move(config), sync_wal, wal_required);
}

async::Task<std::expected<Db, DbCoreError>> db_core_connect(DbCoreConfig config) {
  bool sync_wal = false;
  std::function<DbCoreError(std::expected<std::string, Error>)> wal_required;
  auto pool = open_pool(std::move(config), sync_wal, wal_required);
  if (!pool) co_return std::unexpected(std::move(pool.error()));
  auto db = std::move(*pool);
  auto first = co_await db.acquire();
  if (!first) co_return std::unexpected(DbCoreError(std::move(first.error())));
  std::expected<std::string, Error> journal_mode = std::string("wal");
  if (sync_wal) {
    journal_mode = co_await first->run([](Connection& c) -> std::expected<std::string, Error> {
      auto statement = c.prepare("PRAGMA journal_mode");
      if (!statement) return std::unexpected(statement.error());
      auto row = statement->step();
      if (!row) return std::unexpected(row.error());
      if (!*row) return std::unexpected(Error::row_not_found());
      return statement->column_text(0);
    });
  }
  co_await std::move(*first).release();
  const auto is_wal = [](const std::string& mode) {
    return mode.size() == 3 && (mode[0] | 0x20) == 'w' && (mode[1] | 0x20) == 'a' && (mode[2] | 0x20) == 'l';
  };
  if (!journal_mode || !is_wal(*journal_mode)) {
    co_await db.close();
    co_return std::unexpected(wal_required(std::move(journal_mode)));
  }
  co_return db;
}

}  // namespace db_core
