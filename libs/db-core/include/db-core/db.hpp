#pragma once
// Db: the shared handle of a database's connection pool. Copies share the pool. When the last copy
// goes, the sync layers' release step runs first (SyncAttachment::release_handle).
//
// The pool opens connections on demand up to `max_connections`, each on its own worker thread; borrowers
// wait in arrival order. An idle connection is pinged before it is handed out; one idle longer than
// `idle_timeout` or open longer than `max_lifetime` is closed instead. A connection given back goes through
// the release path in the background: pool closed or too old -> closed; `after_release` decides keep or
// discard; a ping; then it joins the idle set. When every step can be decided at once (the worker has
// nothing queued, `after_release_now` says keep) the connection rejoins the idle set on the spot. The most
// recently returned idle connection is handed out first: its thread is the one most likely still awake.
// Time is read from async::Clock, so tests run it paused.
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "async/core.hpp"
#include "db-core/error.hpp"
#include "db-core/pooled_connection.hpp"
#include "db-core/sqlite.hpp"
#include "db-change/change_notifier.hpp"

namespace db_core {

using AfterConnect = std::function<async::Task<std::expected<void, Error>>(PooledConnection&, ConnectionAge)>;
// keep (true), discard (false) or an error (the connection is closed).
using AfterRelease = std::function<async::Task<std::expected<bool, Error>>(PooledConnection&, ConnectionAge)>;
// What `after_release` would answer without waiting for anything, when that is known at once (true:
// keep, without a log line); nullopt when only `after_release` can tell. Lets a connection given back
// rejoin the idle set without a background task.
using AfterReleaseNow = std::function<std::optional<bool>(const PooledConnection&)>;

struct PoolOptions {
  std::size_t max_connections = 10;
  async::Duration acquire_timeout = std::chrono::seconds(30);
  std::optional<async::Duration> idle_timeout = std::chrono::seconds(600);
  std::optional<async::Duration> max_lifetime = std::chrono::seconds(1800);
  bool test_before_acquire = true;
  async::Duration slow_acquire_threshold = std::chrono::seconds(2);
  AfterConnect after_connect;
  AfterRelease after_release;
  AfterReleaseNow after_release_now;
};

// What a pool opened with the sync extension carries besides its connections: the installed extension
// file and the members of the layers that drive the extension (libs/db-core's rezavoviv target), which
// reach them through Db::sync_members().
struct SyncAttachment {
  std::optional<std::filesystem::path> extension_path;
  std::shared_ptr<void> members;
  // Run once when the last copy of the Db handle goes, before the pool and the members are let go
  // (connections still borrowed keep the pool itself alive). Empty: nothing to run.
  std::function<void()> release_handle;
};

namespace detail {
struct HandleLife;
}

struct PoolStatus {
  std::size_t open = 0;  // connections open, borrowed or idle
  std::size_t idle = 0;
};

class Db {
 public:
  // A pool that opens its first connection on the first acquire. Call from a runtime thread: the pool's
  // release paths run on that runtime.
  static Db open_lazy(OpenOptions connect, PoolOptions options, db_change::ChangeNotifier notifier = {},
                      std::optional<SyncAttachment> sync = std::nullopt);

  // Waits up to the acquire timeout: "pool timed out while waiting for an open connection", or
  // "attempted to acquire a connection on a closed pool". An error opening the database file comes back
  // as it is.
  async::Task<std::expected<PooledConnection, Error>> acquire() const;
  // The same, giving up at `deadline` when that comes before the acquire timeout: nullopt then.
  async::Task<std::optional<std::expected<PooledConnection, Error>>> acquire_until(async::TimePoint deadline) const;

  // The pool as executor: borrows a connection, runs `f` on it and gives it back.
  template <class F, class R = std::invoke_result_t<F&, Connection&>>
    requires RunResult<R>
  async::Task<R> run(F f) const {
    return run_with<F, R>(pool_, std::move(f));
  }

  // Whether the connections were opened with the sync extension.
  bool sync_extension_enabled() const;
  // The installed extension file, for a file database opened with the sync extension.
  const std::optional<std::filesystem::path>& extension_path() const;
  // The sync layers' members of this handle (SyncAttachment); null without the sync extension.
  const std::shared_ptr<void>& sync_members() const;
  std::size_t max_connections() const;
  const db_change::ChangeNotifier& change_notifier() const;

  // Closes the idle connections and every one given back from now on; waiting borrowers fail.
  async::Task<void> close() const;
  // After close(): waits up to `limit` (real time, for all together) for the thread of every connection
  // to end and joins it. A borrowed connection's thread ends once it is given back. True when every one
  // was joined; the others are left to end by themselves.
  bool join_workers(std::chrono::milliseconds limit) const;
  bool is_closed() const;
  PoolStatus status() const;

  // From now on every connection of the pool refuses writes with `sentence` (Connection::refuse_writes),
  // each before its next command (a command running now ends first) and before it closes. Only the first
  // call's sentence counts; there is no way back for this pool.
  void refuse_writes(std::string sentence) const;
  // The sentence once writes are refused.
  std::optional<std::string> write_refusal() const;

 private:
  explicit Db(std::shared_ptr<detail::PoolState> pool);
  static async::Task<std::expected<PooledConnection, Error>> acquire_from(std::shared_ptr<detail::PoolState> pool);

  template <class F, class R>
  static async::Task<R> run_with(std::shared_ptr<detail::PoolState> pool, F f) {
    auto conn = co_await acquire_from(std::move(pool));
    if (!conn) co_return std::unexpected(typename R::error_type(std::move(conn.error())));
    co_return co_await conn->run(std::move(f));
  }
  std::shared_ptr<detail::PoolState> pool_;
  // Held by the copies of the handle only (not by borrowed connections): its end is the last copy's.
  std::shared_ptr<detail::HandleLife> life_;
};

}  // namespace db_core
