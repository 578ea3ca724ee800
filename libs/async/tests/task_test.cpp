#include <array>
#include <atomic>
#include <cstdint>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/system/system_error.hpp>

#include "async/cancel.hpp"
#include "async/clock.hpp"
#include "async/runtime.hpp"
#include "async/task.hpp"
#include "async/testing.hpp"
#include "base/log.hpp"
#include "base/panic.hpp"

namespace {

using namespace std::chrono_literals;
using async::JoinError;
using async::Task;

// Sets a flag when the task holding it unwinds.
struct Unwound {
  explicit Unwound(std::shared_ptr<std::atomic<bool>> f) : flag(std::move(f)) {}
  Unwound(Unwound&& other) noexcept : flag(std::move(other.flag)) {}
  ~Unwound() {
    if (flag) flag->store(true);
  }
  std::shared_ptr<std::atomic<bool>> flag;
};

Task<int> answer() { co_return 42; }

// "ok" or the error's text, so that coroutines can check an outcome without ASSERT.
template <class T>
std::string outcome(const std::expected<T, JoinError>& joined) {
  return joined ? "ok" : joined.error().to_string();
}

Task<void> throw_panic() {
  base::panic("boom");
  co_return;
}

Task<void> throw_runtime_error() {
  throw std::runtime_error("bad state");
  co_return;
}

Task<void> throw_int() {
  throw 7;
  co_return;
}

TEST(Runtime, BlockOnGivesTheValueOrRethrows) {
  async::Runtime runtime({.threads = 2});
  EXPECT_EQ(runtime.block_on(answer()), 42);
  EXPECT_THROW(runtime.block_on(throw_runtime_error()), std::runtime_error);
  EXPECT_NO_THROW(runtime.block_on([]() -> Task<void> { co_return; }()));
}

TEST(Runtime, CurrentIsTheRuntimeOfTheThreadElseTheInstalledOne) {
  async::Runtime runtime({.threads = 2});
  EXPECT_EQ(async::Runtime::current(), nullptr);
  auto seen = runtime.block_on([]() -> Task<async::Runtime*> { co_return async::Runtime::current(); }());
  EXPECT_EQ(seen, &runtime);
  runtime.install();
  EXPECT_EQ(async::Runtime::current(), &runtime);
}

// A task's frame comes from the process's frame pool: one freed on a runtime thread is taken again by
// the next task of its size started on another thread, also when it is too large for Asio's
// per-thread cache (1020 bytes).
TEST(Runtime, ATaskFrameFreedOnOneThreadIsTakenAgainOnAnother) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "frames come from the heap under AddressSanitizer";
#endif
  const auto frame_of = []() -> Task<std::uintptr_t> {
    std::array<char, 2048> locals{};  // alive across the await: held in the frame
    co_await async::yield_now();
    locals[1] = 1;
    co_return reinterpret_cast<std::uintptr_t>(locals.data());
  };
  std::uintptr_t first = 0;
  std::uintptr_t second = 0;
  {
    async::Runtime runtime(async::Runtime::Options{.threads = 1});
    first = runtime.block_on(frame_of());
  }
  std::thread([&] {
    async::Runtime runtime(async::Runtime::Options{.threads = 1});
    second = runtime.block_on(frame_of());
  }).join();
  EXPECT_EQ(first, second);
}

TEST(Spawn, JoinGivesTheValue) {
  async::Runtime runtime({.threads = 4});
  auto joined = runtime.block_on([]() -> Task<std::expected<int, JoinError>> {
    auto handle = async::spawn(answer());
    co_return co_await handle.join();
  }());
  ASSERT_TRUE(joined.has_value());
  EXPECT_EQ(*joined, 42);
}

TEST(Spawn, AnExceptionIsReportedAsAPanicAndTheRuntimeGoesOn) {
  struct Case {
    Task<void> (*body)();
    std::string text;
  };
  const Case cases[] = {
      {throw_panic, "task panicked: boom"},
      {throw_runtime_error, "task panicked: bad state"},
      {throw_int, "task panicked: unknown panic"},
  };
  auto capture = std::make_shared<base::log::CapturingSubscriber>();
  auto previous = base::log::set_subscriber(capture);
  async::Runtime runtime({.threads = 2});
  for (const auto& c : cases) {
    auto joined = runtime.block_on([](Task<void> body) -> Task<std::expected<void, JoinError>> {
      co_return co_await async::spawn(std::move(body)).join();
    }(c.body()));
    EXPECT_EQ(outcome(joined), c.text);
  }
  EXPECT_TRUE(capture->contains("task_panicked"));
  EXPECT_EQ(runtime.block_on(answer()), 42);
  base::log::set_subscriber(previous);
}

// A completion handler or posted function that throws (a cancelled await rethrown by a callback at
// shutdown) is reported; it neither ends the process nor stops the runtime's threads.
TEST(Runtime, AHandlerThatThrowsIsReportedAndTheRuntimeGoesOn) {
  auto capture = std::make_shared<base::log::CapturingSubscriber>();
  auto previous = base::log::set_subscriber(capture);
  {
    async::Runtime runtime({.threads = 2});
    for (int i = 0; i < 4; ++i) {
      boost::asio::post(runtime.executor(), [] {
        throw boost::system::system_error(boost::asio::error::operation_aborted, "co_await");
      });
    }
    for (int i = 0; i < 4; ++i) EXPECT_EQ(runtime.block_on(answer()), 42);
    runtime.shutdown();
  }
  EXPECT_TRUE(capture->contains("runtime_handler_panicked"));
  base::log::set_subscriber(previous);
}

Task<void> sleep_then_set(std::shared_ptr<std::atomic<bool>> reached, std::shared_ptr<std::atomic<bool>> unwound) {
  Unwound guard{std::move(unwound)};
  co_await async::sleep(1h);
  reached->store(true);
}

TEST(Spawn, DroppingTheHandleCancelsTheTaskAtItsAwait) {
  async::testing::run_paused([]() -> Task<void> {
    auto reached = std::make_shared<std::atomic<bool>>(false);
    auto unwound = std::make_shared<std::atomic<bool>>(false);
    {
      auto handle = async::spawn(sleep_then_set(reached, unwound));
      co_await async::sleep(1min);
      EXPECT_FALSE(unwound->load());
    }
    co_await async::sleep(2h);
    EXPECT_TRUE(unwound->load());
    EXPECT_FALSE(reached->load());
  }());
}

TEST(Spawn, CancelReportsCancelledThroughJoin) {
  async::testing::run_paused([]() -> Task<void> {
    auto reached = std::make_shared<std::atomic<bool>>(false);
    auto unwound = std::make_shared<std::atomic<bool>>(false);
    auto handle = async::spawn(sleep_then_set(reached, unwound));
    co_await async::sleep(1s);
    handle.cancel();
    EXPECT_EQ(outcome(co_await handle.join()), "task was cancelled");
    EXPECT_TRUE(unwound->load());
    EXPECT_FALSE(reached->load());
  }());
}

TEST(Spawn, ATaskCancelledBeforeItStartsNeverRuns) {
  async::testing::run_paused([]() -> Task<void> {
    auto ran = std::make_shared<bool>(false);
    auto handle = async::spawn([](std::shared_ptr<bool> ran) -> Task<void> {
      *ran = true;
      co_return;
    }(ran));
    handle.cancel();
    EXPECT_EQ(outcome(co_await handle.join()), "task was cancelled");
    EXPECT_FALSE(*ran);
  }());
}

// Counts the times two tasks were inside at once.
struct Exclusive {
  std::atomic<bool> inside{false};
  std::atomic<int> overlaps{0};
};

Task<void> take_turns(Exclusive& shared, int rounds) {
  for (int i = 0; i < rounds; ++i) {
    if (shared.inside.exchange(true)) ++shared.overlaps;
    for (int spin = 0; spin < 200; ++spin) std::atomic_signal_fence(std::memory_order_seq_cst);
    shared.inside.store(false);
    co_await async::yield_now();
  }
}

// Tasks spawned on a task's own executor share its strand: on a runtime of several threads, none of them
// ever runs while another does.
TEST(Spawn, TasksSpawnedOnATasksExecutorRunInTurnWithIt) {
  async::Runtime runtime({.threads = 4});
  Exclusive shared;
  runtime.block_on([](Exclusive& shared) -> Task<void> {
    const auto own = co_await boost::asio::this_coro::executor;
    std::vector<async::JoinHandle<void>> helpers;
    for (int i = 0; i < 6; ++i) helpers.push_back(async::spawn(own, take_turns(shared, 300)));
    co_await take_turns(shared, 300);
    for (auto& helper : helpers) EXPECT_EQ(outcome(co_await helper.join()), "ok");
  }(shared));
  EXPECT_EQ(shared.overlaps.load(), 0);
}

// An executor that is no io_context's (a test's thread pool) still takes tasks, and tasks spawned from
// them run in turn with them too.
TEST(Spawn, ATaskOnAThreadPoolsExecutorRunsAndSpawnsOnIt) {
  async::Runtime runtime({.threads = 2});
  boost::asio::thread_pool pool(3);
  Exclusive shared;
  auto joined = runtime.block_on([](boost::asio::thread_pool& pool, Exclusive& shared) -> Task<std::expected<int, JoinError>> {
    auto outer = async::spawn(pool.get_executor(), [](Exclusive& shared) -> Task<int> {
      auto helper = async::spawn(co_await boost::asio::this_coro::executor, take_turns(shared, 200));
      co_await take_turns(shared, 200);
      EXPECT_EQ(outcome(co_await helper.join()), "ok");
      co_return co_await answer();
    }(shared));
    co_return co_await outer.join();
  }(pool, shared));
  pool.join();
  ASSERT_TRUE(joined.has_value());
  EXPECT_EQ(*joined, 42);
  EXPECT_EQ(shared.overlaps.load(), 0);
}

TEST(Spawn, ADetachedTaskRunsOn) {
  async::testing::run_paused([]() -> Task<void> {
    auto reached = std::make_shared<std::atomic<bool>>(false);
    auto unwound = std::make_shared<std::atomic<bool>>(false);
    async::spawn(sleep_then_set(reached, unwound)).detach();
    co_await async::sleep(2h);
    EXPECT_TRUE(reached->load());
    EXPECT_TRUE(unwound->load());
  }());
}

TEST(Runtime, ShutdownCancelsRunningTasks) {
  auto unwound = std::make_shared<std::atomic<bool>>(false);
  {
    async::Runtime runtime({.threads = 2});
    std::promise<void> started;
    async::spawn(runtime.executor(), [](std::promise<void>& started, Unwound) -> Task<void> {
      started.set_value();
      co_await async::sleep(1h);
    }(started, Unwound{unwound})).detach();
    started.get_future().wait();
    EXPECT_FALSE(unwound->load());
  }
  EXPECT_TRUE(unwound->load());
}

// Tasks spawned from another thread while the runtime shuts down (its cancel reaching a task before
// the task is under way, or the task refused once it closes) all end as cancelled: none leaves a panic,
// is left behind or is left asleep.
TEST(Runtime, TasksSpawnedWhileItShutsDownAllEnd) {
  auto capture = std::make_shared<base::log::CapturingSubscriber>();
  auto previous = base::log::set_subscriber(capture);
  for (int round = 0; round < 40; ++round) {
    async::Runtime runtime({.threads = 4});
    std::atomic<int> spawned{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> spawners;
    for (int i = 0; i < 3; ++i) {
      spawners.emplace_back([&] {
        while (!stop.load()) {
          async::spawn(runtime.executor(), []() -> Task<void> { co_await async::sleep(1h); }()).detach();
          ++spawned;
        }
      });
    }
    while (spawned.load() < 60) std::this_thread::yield();
    runtime.shutdown();
    stop = true;
    for (auto& spawner : spawners) spawner.join();
  }
  base::log::set_subscriber(previous);
  EXPECT_FALSE(capture->contains("runtime_handler_panicked"));
  EXPECT_FALSE(capture->contains("runtime_shutdown_left_tasks"));
  async::testing::PausedClock paused;
  EXPECT_FALSE(async::Clock::global().advance_to_next_timer()) << "a task was left asleep";
}

TEST(Blocking, SpawnBlockingReportsValuesAndPanics) {
  async::Runtime runtime({.threads = 2, .blocking_threads = 2});
  auto [value, panic] = runtime.block_on([]() -> Task<std::pair<std::expected<int, JoinError>, std::expected<void, JoinError>>> {
    auto value = co_await async::spawn_blocking([] { return 6 * 7; }).join();
    auto panic = co_await async::spawn_blocking([] { base::panic("disk gone"); }).join();
    co_return std::pair{value, panic};
  }());
  EXPECT_EQ(value, 42);
  EXPECT_EQ(outcome(panic), "task panicked: disk gone");
}

TEST(Blocking, RunBlockingGivesTheValueOrRethrowsTheSameException) {
  async::testing::run_paused([]() -> Task<void> {
    const auto caller = std::this_thread::get_id();
    auto worker = co_await async::run_blocking([] { return std::this_thread::get_id(); });
    EXPECT_NE(worker, caller);
    EXPECT_THROW(co_await async::run_blocking([] { throw std::out_of_range("index"); }), std::out_of_range);
  }());
}

TEST(CancelToken, ChildFollowsParentButNotTheOtherWay) {
  async::CancelToken parent;
  auto child = parent.child();
  auto grandchild = child.child();
  child.cancel();
  EXPECT_FALSE(parent.is_cancelled());
  EXPECT_TRUE(grandchild.is_cancelled());

  auto sibling = parent.child();
  auto copy = parent;
  copy.cancel();
  EXPECT_TRUE(parent.is_cancelled());
  EXPECT_TRUE(sibling.is_cancelled());
  EXPECT_TRUE(parent.child().is_cancelled());
}

TEST(CancelToken, WithCancelStopsTheTaskWhenTheTokenFires) {
  async::testing::run_paused([]() -> Task<void> {
    async::CancelToken token;
    auto reached = std::make_shared<std::atomic<bool>>(false);
    auto unwound = std::make_shared<std::atomic<bool>>(false);
    auto canceller = async::spawn([](async::CancelToken token) -> Task<void> {
      co_await async::sleep(10s);
      token.cancel();
    }(token));
    auto outcome = co_await async::with_cancel(token, sleep_then_set(reached, unwound));
    EXPECT_FALSE(outcome.has_value());
    EXPECT_TRUE(unwound->load());
    EXPECT_FALSE(reached->load());

    auto value = co_await async::with_cancel(async::CancelToken{}, answer());
    EXPECT_EQ(value, 42);

    auto started = std::make_shared<bool>(false);
    auto never = co_await async::with_cancel(token, [](std::shared_ptr<bool> started) -> Task<int> {
      *started = true;
      co_return 1;
    }(started));
    EXPECT_FALSE(never.has_value());
    EXPECT_FALSE(*started);
  }());
}

}  // namespace
