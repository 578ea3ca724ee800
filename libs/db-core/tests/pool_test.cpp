#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <condition_variable>
#include <latch>
#include <mutex>
#include <vector>

#include "async/clock.hpp"
#include "async/detail/outside_gate.hpp"
#include "async/runtime.hpp"
#include "async/task.hpp"
#include "async/testing.hpp"
#include "base/log.hpp"
#include "db-core/connect.hpp"
#include "db-core/db.hpp"
#include "test-support/temp_dir.hpp"

namespace db_core {
namespace {

using namespace std::chrono_literals;
using async::Task;

struct CapturedLog {
  CapturedLog() { previous = base::log::set_subscriber(events); }
  ~CapturedLog() { base::log::set_subscriber(previous); }
  std::shared_ptr<base::log::CapturingSubscriber> events = std::make_shared<base::log::CapturingSubscriber>();
  std::shared_ptr<base::log::Subscriber> previous;
};

// A file database with the application's hooks, a small maximum and a count of connections opened.
struct Fixture {
  explicit Fixture(std::size_t max_connections = 4) { options.max_connections = max_connections; }

  Db open() {
    options.after_connect = [opened = opened](PooledConnection& conn, ConnectionAge) {
      ++*opened;
      return prepare_connection(conn, std::nullopt, {});
    };
    options.after_release = pool_return_guard;
    return Db::open_lazy({.path = dir.path() / "app.db"}, options);
  }

  test_support::TempDir dir;
  PoolOptions options = default_pool_options();
  std::shared_ptr<std::atomic<int>> opened = std::make_shared<std::atomic<int>>(0);
};

Task<std::int64_t> scalar(PooledConnection& conn, std::string sql) {
  auto value = co_await conn.run([&](Connection& c) -> std::expected<std::int64_t, Error> {
    auto stmt = c.prepare(sql);
    if (!stmt) return std::unexpected(stmt.error());
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::unexpected(Error::row_not_found());
    return stmt->column_int64(0);
  });
  EXPECT_TRUE(value.has_value()) << value.error().to_string();
  co_return value.value_or(-1);
}

Task<void> exec(PooledConnection& conn, std::string sql) {
  auto done = co_await conn.run([&](Connection& c) { return c.execute(sql); });
  EXPECT_TRUE(done.has_value()) << done.error().to_string();
}

// Lets other tasks run up to their next wait, without moving the clock.
Task<void> yield() {
  for (int i = 0; i < 10; ++i) {
    co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
  }
}

// Lets the background release paths run (they finish without timers).
Task<void> settle() {
  for (int i = 0; i < 50; ++i) co_await async::sleep(1ms);
}

TEST(Pool, RunsOnTheConnectionsWorkerAndGivesTheResultBack) {
  Fixture fixture;
  async::testing::run_paused([&]() -> Task<void> {
    auto db = fixture.open();
    auto conn = co_await db.acquire();
    EXPECT_TRUE(conn.has_value());
    const auto caller = std::this_thread::get_id();
    auto worker = co_await conn->run([&](Connection&) -> std::expected<std::thread::id, Error> {
      return std::this_thread::get_id();
    });
    EXPECT_TRUE(*worker != caller);
    EXPECT_EQ(co_await scalar(*conn, "PRAGMA busy_timeout"), 5000);

    auto thrown = [&]() -> Task<bool> {
      try {
        co_await conn->run([](Connection&) -> std::expected<void, Error> { throw std::runtime_error("boom"); });
      } catch (const std::runtime_error&) {
        co_return true;
      }
      co_return false;
    };
    EXPECT_TRUE(co_await thrown());
  }());
}

Task<void> run_command(Db db, std::function<void()> command) {
  auto job = [&](Connection&) -> std::expected<void, Error> {
    command();
    return {};
  };
  (void)co_await db.run(job);
}

// A command still running when the runtime shuts down cannot be cancelled: shutdown waits for it, so that
// the worker thread posts its answer to a runtime that is still there.
TEST(Pool, RuntimeShutdownWaitsForACommandStillRunning) {
  Fixture fixture;
  std::mutex mutex;
  std::condition_variable changed;
  bool shutdown_waits = false;
  bool runtime_gone = false;
  const auto set = [&](bool& flag) {
    std::lock_guard lock(mutex);
    flag = true;
    changed.notify_all();
  };
  async::detail::gate_hooks().shutdown_waits = [&] { set(shutdown_waits); };

  auto runtime = std::make_unique<async::Runtime>(async::Runtime::Options{.threads = 2, .shutdown_grace = 0ms});
  std::latch running{1};
  std::atomic<bool> gone_when_done{true};
  auto db = runtime->block_on([](Fixture* f) -> Task<Db> { co_return f->open(); }(&fixture));
  auto command = async::spawn(runtime->executor(), run_command(db, [&] {
                                running.count_down();
                                std::unique_lock lock(mutex);
                                changed.wait(lock, [&] { return shutdown_waits || runtime_gone; });
                                gone_when_done = runtime_gone;
                              }));
  command.detach();
  running.wait();
  runtime.reset();
  set(runtime_gone);
  async::detail::gate_hooks() = {};
  EXPECT_FALSE(gone_when_done.load());
}

TEST(Pool, FifthBorrowerTimesOutAfterThirtySeconds) {
  Fixture fixture;
  async::testing::run_paused([&]() -> Task<void> {
    auto db = fixture.open();
    std::vector<PooledConnection> held;
    for (int i = 0; i < 4; ++i) held.push_back(std::move(*co_await db.acquire()));
    EXPECT_EQ(db.status().open, 4u);

    const auto started = async::Clock::global().now();
    auto fifth = co_await db.acquire();
    EXPECT_FALSE(fifth.has_value());
    EXPECT_EQ(fifth.error().to_string(), "pool timed out while waiting for an open connection");
    EXPECT_EQ(async::Clock::global().now() - started, 30s);
  }());
}

TEST(Pool, WaitingBorrowersAreServedInArrivalOrderAndSlowOnesLogged) {
  CapturedLog log;
  Fixture fixture(1);
  async::testing::run_paused([&]() -> Task<void> {
    auto db = fixture.open();
    auto first = co_await db.acquire();
    std::vector<int> served;
    std::vector<async::JoinHandle<void>> waiters;
    for (int i = 0; i < 3; ++i) {
      waiters.push_back(async::spawn([](Db db, std::vector<int>& served, int i) -> Task<void> {
        auto conn = co_await db.acquire();
        EXPECT_TRUE(conn.has_value());
        served.push_back(i);
        co_await async::sleep(1s);
      }(db, served, i)));
      co_await async::sleep(1ms);  // arrival order
    }
    co_await async::sleep(3s);
    { auto release = std::move(*first); }
    for (auto& waiter : waiters) EXPECT_TRUE((co_await waiter.join()).has_value());
    EXPECT_EQ(served, (std::vector<int>{0, 1, 2}));
  }());
  EXPECT_TRUE(log.events->contains("acquired connection, but time to acquire exceeded slow threshold"));
}

TEST(Pool, AbandonedTransactionIsRolledBackBeforeTheConnectionIsReused) {
  CapturedLog log;
  Fixture fixture(1);
  async::testing::run_paused([&]() -> Task<void> {
    auto db = fixture.open();
    {
      auto conn = co_await db.acquire();
      co_await exec(*conn, "CREATE TABLE t(v)");
    }
    // A writer cancelled while it holds a transaction open.
    auto writer = async::spawn([](Db db) -> Task<void> {
      auto conn = co_await db.acquire();
      auto tx = co_await conn->begin("BEGIN IMMEDIATE");
      co_await tx->run([](Connection& c) { return c.execute("INSERT INTO t VALUES (1)"); });
      co_await async::sleep(1h);
    }(db));
    co_await async::sleep(1s);
    writer.cancel();
    EXPECT_FALSE((co_await writer.join()).has_value());

    auto conn = co_await db.acquire();
    EXPECT_EQ(conn->transaction_depth(), 0u);
    EXPECT_EQ(co_await scalar(*conn, "SELECT count(*) FROM t"), 0);
    auto in_tx = co_await conn->run([](Connection& c) -> std::expected<bool, Error> { return c.in_transaction(); });
    EXPECT_FALSE(*in_tx);
    EXPECT_EQ(*fixture.opened, 1);  // the same connection, repaired
  }());
}

TEST(Pool, ReturnGuardWaitsForTheQueuedRollback) {
  CapturedLog log;
  Fixture fixture(1);
  async::testing::run_paused([&]() -> Task<void> {
    auto db = fixture.open();
    auto conn = std::move(*co_await db.acquire());
    auto tx = std::make_unique<Transaction>(std::move(*co_await conn.begin()));
    std::latch unblock(1);
    // Holds the worker so that the rollback queued below is still waiting when the guard looks.
    auto blocker = async::spawn([](PooledConnection& conn, std::latch& unblock) -> Task<void> {
      co_await conn.run([&](Connection&) -> std::expected<void, Error> {
        unblock.wait();
        return {};
      });
    }(conn, unblock));
    co_await yield();
    tx.reset();  // abandoned: the rollback is queued
    auto guard = async::spawn(pool_return_guard(conn, {}));
    co_await yield();
    EXPECT_EQ(conn.transaction_depth(), 1u);
    EXPECT_FALSE(guard.is_finished());
    unblock.count_down();
    EXPECT_TRUE(*co_await guard.join());
    EXPECT_TRUE((co_await blocker.join()).has_value());
    EXPECT_EQ(conn.transaction_depth(), 0u);
  }());
  EXPECT_TRUE(log.events->contains("sqlite_connection_returned_in_transaction"));
  EXPECT_TRUE(log.events->contains("sqlite_transaction_repaired_before_pool_return"));
}

TEST(Pool, ConnectionStillInATransactionAfterTheGuardsWaitIsClosed) {
  CapturedLog log;
  Fixture fixture;
  async::testing::run_paused([&]() -> Task<void> {
    auto db = fixture.open();
    {
      auto conn = co_await db.acquire();
      // Begun through the layer but without a Transaction that would queue the rollback.
      auto begun = co_await conn->run([](Connection& c) { return c.begin(); });
      EXPECT_TRUE(begun.has_value());
    }
    co_await settle();
    EXPECT_EQ(db.status().open, 0u);
    auto next = co_await db.acquire();
    EXPECT_EQ(next->transaction_depth(), 0u);
    EXPECT_EQ(*fixture.opened, 2);  // a new connection, prepared again
  }());
  EXPECT_TRUE(log.events->contains("sqlite_connection_rejected_in_transaction"));
}

TEST(Pool, ATransactionOpenedByAPlainStatementIsRolledBackBeforeTheNextBorrower) {
  // What a task dropped between its SAVEPOINT and RELEASE (or BEGIN and COMMIT) leaves: the layer's
  // depth stays 0 while SQLite holds the transaction open.
  for (const std::string opener : {"SAVEPOINT rezavoviv_cleanup", "BEGIN", "BEGIN IMMEDIATE"}) {
    CapturedLog log;
    Fixture fixture(1);
    fixture.options.after_release_now = pool_return_guard_now;
    async::testing::run_paused([&]() -> Task<void> {
      auto db = fixture.open();
      {
        auto conn = co_await db.acquire();
        const auto left_open = [&opener](Connection& c) {
          return c.execute("CREATE TABLE IF NOT EXISTS t (v INTEGER); " + opener + "; INSERT INTO t VALUES (1)");
        };
        EXPECT_TRUE((co_await conn->run(left_open)).has_value()) << opener;
        EXPECT_EQ(conn->transaction_depth(), 0u);
      }
      co_await settle();
      auto next = co_await db.acquire();
      const auto state = [](Connection& c) -> std::expected<bool, Error> { return c.in_transaction(); };
      EXPECT_FALSE((co_await next->run(state)).value()) << opener;
      EXPECT_EQ(co_await scalar(*next, "SELECT count(*) FROM t"), 0) << opener;
      EXPECT_EQ(*fixture.opened, 1) << opener;  // the same connection, repaired
    }());
    EXPECT_TRUE(log.events->contains("sqlite_connection_returned_in_transaction")) << opener;
  }
}

TEST(Pool, RetiresConnectionsByAgeAndIdleness) {
  struct Case {
    const char* name;
    async::Duration held;  // borrowed this long
    async::Duration idle;  // then idle this long
    int opened;            // connections opened by the second acquire
  };
  const std::vector<Case> cases{
      {"reused", 1s, 599s, 1},
      {"idle longer than 600 s", 1s, 601s, 2},
      {"older than 1800 s when given back", 1801s, 0s, 2},
      {"older than 1800 s when handed out", 1000s, 590s + 300s, 2},
  };
  for (const auto& c : cases) {
    Fixture fixture;
    async::testing::run_paused([&]() -> Task<void> {
      auto db = fixture.open();
      {
        auto conn = co_await db.acquire();
        co_await async::sleep(c.held);
      }
      co_await settle();
      co_await async::sleep(c.idle);
      auto again = co_await db.acquire();
      EXPECT_TRUE(again.has_value());
      EXPECT_EQ(*fixture.opened, c.opened) << c.name;
      EXPECT_EQ(db.status().open, 1u) << c.name;
    }());
  }
}

TEST(Pool, ClosedPoolRefusesBorrowersAndClosesWhatComesBack) {
  Fixture fixture(1);
  async::testing::run_paused([&]() -> Task<void> {
    auto db = fixture.open();
    auto held = co_await db.acquire();
    auto waiter = async::spawn([](Db db) -> Task<std::expected<PooledConnection, Error>> {
      co_return co_await db.acquire();
    }(db));
    co_await async::sleep(1ms);
    co_await db.close();
    auto waited = co_await waiter.join();
    EXPECT_EQ(waited->error().to_string(), "attempted to acquire a connection on a closed pool");
    EXPECT_EQ((co_await db.acquire()).error().to_string(), "attempted to acquire a connection on a closed pool");

    // The borrowed connection's thread runs until it is given back; then the owner joins it.
    EXPECT_FALSE(db.join_workers(20ms));
    co_await std::move(*held).release();
    EXPECT_EQ(db.status().open, 0u);
    EXPECT_TRUE(db.join_workers(10s));
    EXPECT_TRUE(db.join_workers(0ms));
  }());
}

TEST(Pool, FailingPreparationIsRetriedUntilTheDeadline) {
  CapturedLog log;
  test_support::TempDir dir;
  auto attempts = std::make_shared<std::atomic<int>>(0);
  async::testing::run_paused([&]() -> Task<void> {
    PoolOptions options;
    options.after_connect = [attempts](PooledConnection&, ConnectionAge) -> Task<std::expected<void, Error>> {
      ++*attempts;
      co_return std::unexpected(Error::other("not ready"));
    };
    auto db = Db::open_lazy({.path = dir.path() / "app.db"}, options);
    auto conn = co_await db.acquire();
    EXPECT_EQ(conn.error().to_string(), "pool timed out while waiting for an open connection");
    co_await settle();
    EXPECT_EQ(db.status().open, 0u);
  }());
  EXPECT_GT(*attempts, 5);
  EXPECT_TRUE(log.events->contains("error returned from after_connect"));
}

TEST(Pool, OpenErrorsReachTheBorrower) {
  test_support::TempDir dir;
  async::testing::run_paused([&]() -> Task<void> {
    auto db = Db::open_lazy({.path = dir.path() / "missing" / "app.db"}, PoolOptions{});
    auto conn = co_await db.acquire();
    EXPECT_FALSE(conn.has_value());
    EXPECT_EQ(conn.error().to_string(), "error returned from database: (code: 14) unable to open database file");
  }());
}

}  // namespace
}  // namespace db_core
