#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "async/clock.hpp"
#include "async/mutex.hpp"
#include "async/notify.hpp"
#include "async/runtime.hpp"
#include "async/rw_lock.hpp"
#include "async/semaphore.hpp"
#include "async/task.hpp"
#include "async/testing.hpp"

namespace {

using namespace std::chrono_literals;
using async::Task;
using Log = std::shared_ptr<std::vector<std::string>>;

// Takes the lock given by `acquire`, notes it, and holds it for `hold`.
template <class Acquire>
Task<void> take_and_hold(Acquire acquire, std::string name, async::Duration hold, Log log) {
  auto guard = co_await acquire();
  log->push_back(name);
  co_await async::sleep(hold);
}

TEST(Mutex, WaitersGetTheLockInArrivalOrder) {
  async::testing::run_paused([]() -> Task<void> {
    async::Mutex mutex;
    auto log = std::make_shared<std::vector<std::string>>();
    auto lock = [&mutex] { return mutex.lock(); };
    auto held = co_await mutex.lock();
    std::vector<async::JoinHandle<void>> waiters;
    for (const char* name : {"a", "b", "c"}) {
      waiters.push_back(async::spawn(take_and_hold(lock, name, 1s, log)));
      co_await async::sleep(1ms);  // each one queues before the next starts
    }
    EXPECT_FALSE(mutex.try_lock());
    held.release();
    EXPECT_FALSE(mutex.try_lock());  // handed to "a", not up for grabs
    for (auto& waiter : waiters) co_await waiter.join();
    EXPECT_EQ(*log, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_TRUE(mutex.try_lock());
  }());
}

TEST(Mutex, AWaiterThatGivesUpDoesNotHoldUpTheOthers) {
  async::testing::run_paused([]() -> Task<void> {
    async::Mutex mutex;
    auto held = co_await mutex.lock();
    auto gave_up = async::spawn(async::timeout(1s, mutex.lock()));
    auto patient = async::spawn(mutex.lock());
    co_await async::sleep(2s);
    EXPECT_FALSE((co_await gave_up.join()).value());
    held.release();
    auto got = co_await patient.join();
    EXPECT_TRUE(got.has_value());
  }());
}

TEST(Mutex, GuardsSharedStateAcrossThreads) {
  async::Runtime runtime({.threads = 4});
  auto total = runtime.block_on([]() -> Task<int> {
    async::Mutex mutex;
    auto counter = std::make_shared<int>(0);
    std::vector<async::JoinHandle<void>> workers;
    for (int w = 0; w < 8; ++w) {
      workers.push_back(async::spawn([](async::Mutex& mutex, std::shared_ptr<int> counter) -> Task<void> {
        for (int i = 0; i < 1000; ++i) {
          auto guard = co_await mutex.lock();
          const int seen = *counter;
          co_await boost::asio::post(boost::asio::use_awaitable);  // another task may run here
          *counter = seen + 1;
        }
      }(mutex, counter)));
    }
    for (auto& worker : workers) co_await worker.join();
    co_return *counter;
  }());
  EXPECT_EQ(total, 8000);
}

TEST(RwLock, AWaitingWriterHoldsBackLaterReaders) {
  async::testing::run_paused([]() -> Task<void> {
    async::RwLock lock;
    auto log = std::make_shared<std::vector<std::string>>();
    auto read = [&lock] { return lock.read(); };
    auto write = [&lock] { return lock.write(); };
    auto first = async::spawn(take_and_hold(read, "read1", 10s, log));
    auto second = async::spawn(take_and_hold(read, "read2", 10s, log));
    co_await async::sleep(1s);
    EXPECT_EQ(log->size(), 2u);  // readers share the lock
    auto writer = async::spawn(take_and_hold(write, "write", 10s, log));
    co_await async::sleep(1s);
    EXPECT_FALSE(lock.try_read());
    auto late = async::spawn(take_and_hold(read, "read3", 10s, log));
    co_await late.join();
    EXPECT_EQ(*log, (std::vector<std::string>{"read1", "read2", "write", "read3"}));
    EXPECT_TRUE(lock.try_write());
  }());
}

TEST(Semaphore, ABigRequestAtTheFrontHoldsBackSmallerOnes) {
  async::testing::run_paused([]() -> Task<void> {
    async::Semaphore semaphore(2);
    auto log = std::make_shared<std::vector<std::string>>();
    auto both = co_await semaphore.acquire(2);
    auto big = async::spawn(take_and_hold([&] { return semaphore.acquire(2); }, "big", 1s, log));
    co_await async::sleep(1ms);
    auto small = async::spawn(take_and_hold([&] { return semaphore.acquire(1); }, "small", 1s, log));
    co_await async::sleep(1ms);
    semaphore.add_permits(1);
    co_await async::sleep(1ms);
    EXPECT_TRUE(log->empty());  // one free permit, but "big" is first in line
    big.cancel();
    co_await big.join();
    co_await small.join();
    EXPECT_EQ(*log, std::vector<std::string>{"small"});  // the cancelled waiter let it through
    both.release();
    EXPECT_EQ(semaphore.available_permits(), 3u);
    semaphore.try_acquire(3)->forget();
    EXPECT_EQ(semaphore.available_permits(), 0u);
  }());
}

TEST(Notify, NotifyOneStoresOnePermitAndNotifyWaitersStoresNone) {
  async::testing::run_paused([]() -> Task<void> {
    async::Notify notify;
    notify.notify_one();
    notify.notify_one();
    EXPECT_TRUE(co_await async::timeout(1s, notify.notified()));
    EXPECT_FALSE(co_await async::timeout(1s, notify.notified()));

    auto first = async::spawn(notify.notified());
    auto second = async::spawn(notify.notified());
    co_await async::sleep(1s);
    notify.notify_waiters();
    EXPECT_TRUE(co_await first.join());
    EXPECT_TRUE(co_await second.join());
    EXPECT_FALSE(co_await async::timeout(1s, notify.notified()));
  }());
}

TEST(Notify, ANotificationToACancelledWaiterPassesToTheNext) {
  async::testing::run_paused([]() -> Task<void> {
    async::Notify notify;
    auto cancelled = async::spawn(notify.notified());
    co_await async::sleep(1s);
    auto next = async::spawn(notify.notified());
    co_await async::sleep(1s);
    cancelled.cancel();  // lands after the notification below has picked this waiter
    notify.notify_one();
    EXPECT_FALSE(co_await cancelled.join());
    EXPECT_TRUE(co_await async::timeout(1s, next.join()));
  }());
}

}  // namespace
