// The runtime's life against threads outside it that hand continuations back.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "async/clock.hpp"
#include "async/notify.hpp"
#include "async/detail/outside_gate.hpp"
#include "async/outside_work.hpp"
#include "async/runtime.hpp"
#include "async/task.hpp"
#include "async/testing.hpp"

namespace {

using namespace std::chrono_literals;

// What the threads of one test have seen, and the way to wait for it.
class Events {
 public:
  void set(bool Events::*flag) {
    std::lock_guard lock(mutex_);
    this->*flag = true;
    changed_.notify_all();
  }
  // Waits for `a` or `b`; true when `a` came.
  bool wait_either(bool Events::*a, bool Events::*b) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return this->*a || this->*b; });
    return this->*a;
  }

  bool runtime_gone = false;
  bool gate_close_waits = false;
  bool shutdown_waits = false;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
};

// Clears the hooks even when a test fails.
struct HooksReset {
  ~HooksReset() { async::detail::gate_hooks() = {}; }
};

async::Task<void> wait_then_flag(async::Notify notify, std::atomic<bool>* woke) {
  co_await notify.notified();
  woke->store(true);
}

// A plain thread wakes a waiting task: it posts the continuation to the task's strand and holds the
// handler a moment longer. The task ends, the runtime is destroyed: the outside thread must not be left
// holding the strand of a destroyed runtime.
TEST(Runtime, OutlivesAnOutsideThreadThatStillHoldsTheContinuationItPosted) {
  HooksReset reset;
  Events events;
  std::atomic<bool> held_once{false};
  std::atomic<bool> gone_while_held{false};
  auto& hooks = async::detail::gate_hooks();
  hooks.after_outside_post = [&] {
    if (held_once.exchange(true)) return;
    gone_while_held = events.wait_either(&Events::runtime_gone, &Events::gate_close_waits);
  };
  hooks.close_waits = [&] { events.set(&Events::gate_close_waits); };

  auto runtime = std::make_unique<async::Runtime>(async::Runtime::Options{.threads = 1});
  async::Notify notify;
  std::atomic<bool> woke{false};
  std::thread driver([&] {
    while (!held_once.load()) {
      notify.notify_waiters();  // wakes the task once it waits; nothing before
      std::this_thread::yield();
    }
  });
  runtime->block_on(wait_then_flag(notify, &woke));
  EXPECT_TRUE(woke.load());
  std::thread destroyer([&] {
    runtime.reset();
    events.set(&Events::runtime_gone);
  });
  destroyer.join();
  driver.join();
  EXPECT_FALSE(gone_while_held.load());
}

// A task waits for work on a thread of its own when the runtime shuts down. The wait cannot be
// cancelled; shutdown must wait for the work before destroying what its continuation is posted to.
TEST(Runtime, ShutdownWaitsForOutsideWorkItCannotCancel) {
  HooksReset reset;
  Events events;
  async::detail::gate_hooks().shutdown_waits = [&] { events.set(&Events::shutdown_waits); };

  auto runtime = std::make_unique<async::Runtime>(async::Runtime::Options{.threads = 1, .shutdown_grace = 0ms});
  std::thread worker;
  std::atomic<bool> gone_at_completion{true};
  std::atomic<bool> handed_over{false};
  auto start = [&](async::OutsideCompletion done) {
    worker = std::thread([&, done = std::move(done)]() mutable {
      const bool gone = events.wait_either(&Events::runtime_gone, &Events::shutdown_waits);
      gone_at_completion = gone;
      if (!gone) done.complete();
    });
    handed_over = true;
  };
  auto waiting = async::spawn(runtime->executor(), async::await_outside(std::move(start)));
  waiting.detach();
  while (!handed_over.load()) std::this_thread::yield();

  runtime.reset();
  events.set(&Events::runtime_gone);
  worker.join();
  EXPECT_FALSE(gone_at_completion.load());
}

async::Task<int> answer() { co_return 42; }

// A handle kept past its runtime holds nothing of it: dropping it then frees no strand into a destroyed
// context (the sanitizer build sees that).
TEST(Runtime, AJoinHandleMayOutliveItsRuntime) {
  auto runtime = std::make_unique<async::Runtime>(async::Runtime::Options{.threads = 1});
  auto handle = async::spawn(runtime->executor(), answer());
  EXPECT_EQ(runtime->block_on(handle.join()).value(), 42);
  runtime.reset();
  handle.cancel();
}

// A paused test runtime does not move the clock while outside work is in flight: the timeout below
// would otherwise fire before the outside thread answers.
TEST(Runtime, PausedClockWaitsForOutsideWork) {
  async::testing::run_paused([]() -> async::Task<void> {
    std::thread worker;
    auto start = [&](async::OutsideCompletion done) {
      worker = std::thread([done = std::move(done)]() mutable { done.complete(); });
    };
    auto answered = co_await async::timeout(1s, async::await_outside(std::move(start)));
    worker.join();
    EXPECT_TRUE(answered.has_value());
  }());
}

// A waiter that looks for the outside work before it lets go is resumed exactly once, whether the work
// ends before the hand-over returns, while the waiter looks, or after it has let go. The sanitizer build
// sees a double resume.
TEST(Runtime, AWaiterLookingForOutsideWorkIsResumedOnceWhateverTheTiming) {
  async::Runtime runtime(async::Runtime::Options{.threads = 2});
  const std::chrono::microseconds delays[] = {0us, 1us, 20us, 45us, 55us, 200us};
  for (int round = 0; round < 50; ++round) {
    for (const auto delay : delays) {
      std::thread worker;
      int resumed = 0;
      auto start = [&](async::OutsideCompletion done) {
        if (delay == 0us) return done.complete();
        worker = std::thread([delay, done = std::move(done)]() mutable {
          std::this_thread::sleep_for(delay);
          done.complete();
        });
      };
      runtime.block_on([&]() -> async::Task<void> {
        co_await async::await_outside(start, 50us);
        ++resumed;
      }());
      if (worker.joinable()) worker.join();
      EXPECT_EQ(resumed, 1) << "delay " << delay.count() << " us";
    }
  }
}

}  // namespace
