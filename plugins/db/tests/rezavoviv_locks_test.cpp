#include "db-plugin/rezavoviv_locks.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "async/task.hpp"
#include "async/testing.hpp"

namespace db_plugin {
namespace {

using namespace std::chrono_literals;

async::Duration since(async::TimePoint start) { return async::Clock::global().now() - start; }

async::Task<void> fence_after(async::Duration d) { co_await async::sleep(d); }

// Watches the worker connection: at each look, notes whether an interrupt arrived since the last one
// and starts a statement, which ends the interrupted state as a worker's next statement would.
async::Task<void> watch_worker(db_core::Connection& worker, std::vector<async::Duration> looks,
                               std::vector<std::string>& seen) {
  const auto start = async::Clock::global().now();
  for (const auto at : looks) {
    co_await async::sleep_until(start + at);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at).count();
    seen.push_back(std::to_string(ms) + (worker.control().is_interrupted() ? ":interrupted" : ":running"));
    (void)worker.execute("SELECT 1");
  }
}

TEST(RezavovivDrain, AFenceThatCompletesAtOnceSendsNoInterrupt) {
  auto worker = std::move(*db_core::Connection::open({}));
  RezavovivLocks locks;
  locks.register_worker_connection(worker.control());
  auto drained = async::testing::run_paused([](RezavovivLocks& l) -> async::Task<std::expected<void, async::Elapsed>> {
    auto fence = []() -> async::Task<void> { co_return; }();
    co_return co_await drain_rezavoviv_operation(l, std::move(fence), async::Clock::global().now() + 1s);
  }(locks));
  EXPECT_TRUE(drained.has_value());
  EXPECT_FALSE(worker.control().is_interrupted());
}

TEST(RezavovivDrain, APendingFenceInterruptsTheWorkerEveryPeriodUnlessStillInterrupted) {
  auto worker = std::move(*db_core::Connection::open({}));
  RezavovivLocks locks;
  locks.register_worker_connection(worker.control());
  std::vector<std::string> seen;
  auto elapsed = async::testing::run_paused(
      [](RezavovivLocks& l, db_core::Connection& w, std::vector<std::string>& s) -> async::Task<async::Duration> {
        const auto start = async::Clock::global().now();
        auto watcher = async::spawn(watch_worker(w, {5ms, 20ms, 30ms, 45ms, 55ms}, s));
        auto drained = co_await drain_rezavoviv_operation(l, fence_after(60ms), start + 1s);
        EXPECT_TRUE(drained.has_value());
        (void)co_await watcher.join();
        co_return since(start);
      }(locks, worker, seen));
  EXPECT_EQ(elapsed, 60ms);
  // Interrupts at 0, 25 and 50 ms, each after the worker had started a new statement.
  EXPECT_EQ(seen, (std::vector<std::string>{"5:interrupted", "20:running", "30:interrupted", "45:running",
                                            "55:interrupted"}));
}

TEST(RezavovivDrain, WaitsForTheFenceWithoutAWorkerAndThenForTheOperationLock) {
  RezavovivLocks locks;
  auto elapsed = async::testing::run_paused([](RezavovivLocks& l) -> async::Task<async::Duration> {
    const auto start = async::Clock::global().now();
    auto operation = co_await l.operation_lock.lock();
    auto holder = async::spawn([](async::MutexGuard guard) -> async::Task<void> {
      co_await async::sleep(100ms);
      guard.release();
    }(std::move(operation)));
    auto drained = co_await drain_rezavoviv_operation(l, fence_after(60ms), start + 1s);
    EXPECT_TRUE(drained.has_value());
    co_return since(start);
  }(locks));
  EXPECT_EQ(elapsed, 100ms);
  EXPECT_TRUE(locks.operation_lock.try_lock().has_value());
}

TEST(RezavovivDrain, EndsAsTimedOutWhenTheDeadlineComesFirst) {
  RezavovivLocks locks;
  auto elapsed = async::testing::run_paused([](RezavovivLocks& l) -> async::Task<async::Duration> {
    const auto start = async::Clock::global().now();
    auto drained = co_await drain_rezavoviv_operation(l, fence_after(10s), start + 2s);
    EXPECT_FALSE(drained.has_value());
    co_return since(start);
  }(locks));
  EXPECT_EQ(elapsed, 2s);
  EXPECT_TRUE(locks.operation_lock.try_lock().has_value());
}

TEST(RezavovivExclusiveLock, TakesTheOperationLockThenTheGateAndHoldsBoth) {
  RezavovivLocks locks;
  async::testing::run_paused([](RezavovivLocks& l) -> async::Task<void> {
    auto exclusive = co_await lock_rezavoviv_exclusive(l, async::Clock::global().now() + 2s);
    EXPECT_TRUE(exclusive.has_value());
    EXPECT_FALSE(l.operation_lock.try_lock().has_value());
    EXPECT_FALSE(l.sync_gate.try_read().has_value());
  }(locks));
  // Dropped guards leave both free.
  EXPECT_TRUE(locks.operation_lock.try_lock().has_value());
  EXPECT_TRUE(locks.sync_gate.try_write().has_value());
}

TEST(RezavovivExclusiveLock, AHeldGateTimesOutAfterTheDeadlineReleasingTheOperationLock) {
  RezavovivLocks locks;
  async::testing::run_paused([](RezavovivLocks& l) -> async::Task<void> {
    const auto start = async::Clock::global().now();
    auto reading = co_await l.sync_gate.read();
    auto exclusive = co_await lock_rezavoviv_exclusive(l, start + 2s);
    EXPECT_FALSE(exclusive.has_value());
    EXPECT_EQ(since(start), 2s);
    EXPECT_TRUE(l.operation_lock.try_lock().has_value());  // taken first, let go on the time-out
    EXPECT_FALSE(l.sync_gate.try_write().has_value());     // the reader still holds the gate
    reading.release();
    EXPECT_TRUE(l.sync_gate.try_write().has_value());  // the abandoned write wait took nothing
  }(locks));
}

}  // namespace
}  // namespace db_plugin
