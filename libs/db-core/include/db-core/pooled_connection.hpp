#pragma once
// A connection borrowed from the pool. Each pooled connection runs on a worker thread of its own and
// executes what it is given in queue order; run(f) hands `f` to that thread and awaits its result.
//
//   auto conn = co_await db.acquire();
//   auto count = co_await conn->run([](db_core::Connection& c) -> std::expected<int, db_core::Error> { ... });
//
// Letting the pooled connection go gives it back: the pool's release path then runs in the background.
#include <chrono>
#include <concepts>
#include <cstdint>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "async/core.hpp"
#include "db-core/error.hpp"
#include "db-core/sqlite.hpp"

namespace db_core {

namespace detail {
class Worker;
struct PoolState;
struct Slot;
// Runs on the worker thread; gets nullptr when the worker has stopped.
using Command = std::move_only_function<void(Connection*)>;
// Awaits `command` on `worker`. The await cannot be cancelled (commands use the caller's locals): a
// cancelled caller stops at its next await after it.
async::Task<void> execute(std::shared_ptr<Worker> worker, Command command);
// Queues `command` without waiting for it.
void submit(const std::shared_ptr<Worker>& worker, Command command);
}  // namespace detail

template <class R>
concept RunResult = requires { typename R::value_type; typename R::error_type; } &&
                    std::same_as<R, std::expected<typename R::value_type, typename R::error_type>> &&
                    std::constructible_from<typename R::error_type, Error>;

// Runs `f` on the worker of `worker`; a stopped worker gives "attempted to communicate with a crashed
// background worker". What `f` throws is rethrown to the caller.
template <class F, class R = std::invoke_result_t<F&, Connection&>>
  requires RunResult<R>
async::Task<R> run_on(std::shared_ptr<detail::Worker> worker, F f) {
  std::optional<R> result;
  std::exception_ptr thrown;
  co_await detail::execute(worker, [&](Connection* conn) {
    if (conn == nullptr) {
      result.emplace(std::unexpected(typename R::error_type(Error::worker_crashed())));
      return;
    }
    try {
      result.emplace(f(*conn));
    } catch (...) {
      thrown = std::current_exception();
    }
  });
  if (thrown) std::rethrow_exception(thrown);
  co_return std::move(*result);
}

// How long a connection has been open, and how long it has been idle.
struct ConnectionAge {
  async::Duration age{};
  async::Duration idle_for{};
};

class Transaction;

class PooledConnection {
 public:
  PooledConnection(PooledConnection&& other) noexcept;
  PooledConnection& operator=(PooledConnection&& other) noexcept;
  ~PooledConnection();

  template <class F, class R = std::invoke_result_t<F&, Connection&>>
    requires RunResult<R>
  async::Task<R> run(F f) {
    return run_on(worker(), std::move(f));
  }

  // A no-op round trip through the connection's queue: every command queued before it has run.
  async::Task<std::expected<void, Error>> ping();

  // Opens a transaction through Connection::begin. Dropping the Transaction without commit or rollback
  // queues the rollback on the connection (without waiting for it).
  async::Task<std::expected<Transaction, Error>> begin(std::string begin_sql = "BEGIN");

  std::uint32_t transaction_depth() const;
  ConnectionControl control() const;
  ConnectionAge age() const;

  // Gives the connection back and waits until the pool's release path has finished with it.
  async::Task<void> release() &&;
  // Closes the connection for good instead of giving it back: its place toward the maximum is free at
  // once, and its SQLite connection closes on its worker thread after the commands queued before.
  void close() &&;

 private:
  friend struct detail::PoolState;
  PooledConnection(std::shared_ptr<detail::PoolState> pool, std::unique_ptr<detail::Slot> slot);
  const std::shared_ptr<detail::Worker>& worker() const;

  std::shared_ptr<detail::PoolState> pool_;  // null for the view the pool's hooks get
  std::unique_ptr<detail::Slot> slot_;
};

class Transaction {
 public:
  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();

  template <class F, class R = std::invoke_result_t<F&, Connection&>>
    requires RunResult<R>
  async::Task<R> run(F f) {
    return run_on(worker_, std::move(f));
  }

  async::Task<std::expected<void, Error>> commit();
  async::Task<std::expected<void, Error>> rollback();

 private:
  friend class PooledConnection;
  explicit Transaction(std::shared_ptr<detail::Worker> worker) : worker_(std::move(worker)) {}
  async::Task<std::expected<void, Error>> end(bool commit);

  std::shared_ptr<detail::Worker> worker_;
  bool open_ = true;
};

}  // namespace db_core
