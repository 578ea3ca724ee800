#include "rezavoviv-runtime/background/timer_loop.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "async/clock.hpp"
#include "async/testing.hpp"
#include "fakes.hpp"

namespace rezavoviv_runtime {
namespace {

using namespace std::chrono_literals;
using async::Duration;
using testing::CountingHooks;
using testing::in_sync_result;

rezavoviv::RezavovivError transient() { return storage::IoError{"error sending request for url (http://relay)", {}}; }
rezavoviv::RezavovivError auth() { return db_core::Error::database(10004, "unauthorized"); }
rezavoviv::RezavovivError interrupted() { return db_core::Error::database(9, "interrupted"); }

// A loop over scripted passes: each pass takes the next outcome (a finished in-sync pass once the
// script is empty) and notes when it started, counted from the loop's start.
struct Harness {
  std::deque<PassOutcome> script;
  std::vector<Duration> started;
  async::Notify* hold = nullptr;  // when set, every pass waits on it before it answers
  std::function<void()> during_pass;
  std::shared_ptr<RuntimeStateCell> state = std::make_shared<RuntimeStateCell>();
  std::shared_ptr<async::Mutex> sync_lock = std::make_shared<async::Mutex>();
  std::shared_ptr<async::Notify> manual = std::make_shared<async::Notify>();
  std::shared_ptr<HookSlot> hook_slot = std::make_shared<HookSlot>();
  std::shared_ptr<CountingHooks> hooks = std::make_shared<CountingHooks>();
  std::shared_ptr<std::atomic<std::uint64_t>> yields = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::atomic<int> interrupts{0};
  std::optional<async::BroadcastSender<db_change::TableChange>> changes;
  std::optional<async::OneshotSender<std::monostate>> stop;
  async::TimePoint origin{};

  TimerLoopContext context(RezavovivRuntimeConfig config, std::size_t change_capacity = 16) {
    hook_slot->set(hooks);
    auto [stop_tx, stop_rx] = async::oneshot<std::monostate>();
    stop = std::move(stop_tx);
    auto [tx, rx] = async::broadcast<db_change::TableChange>(change_capacity);
    changes = std::move(tx);
    origin = async::Clock::global().now();
    with_state(*state, [](RezavovivRuntimeState& s) { s.running = true; });
    return TimerLoopContext{
        .tables = synced_table_names(config),
        .changes = std::move(rx),
        .sync_lock = sync_lock,
        .wake = manual,
        .state = state,
        .hooks = hook_slot,
        .interrupt_running = [this] { ++interrupts; return true; },
        .yield_requests = yields,
        .pass = [this]() -> async::Task<PassOutcome> {
          auto permit = co_await sync_lock->lock();
          started.push_back(async::Clock::global().now() - origin);
          if (during_pass) during_pass();
          if (hold) co_await hold->notified();
          if (script.empty()) co_return FinishedPass{in_sync_result(), false};
          auto next = std::move(script.front());
          script.pop_front();
          co_return next;
        },
        .interval = std::chrono::milliseconds(config.sync_interval_ms),
        .max_retries = configured_max_retries(config),
        .draw = [] { return 0.0; },
        .stop = std::move(stop_rx),
    };
  }
  void send_change(std::string table) { changes->send(db_change::TableChange{std::move(table), 1, {}}); }
  RezavovivRuntimeState snapshot() { return testing::observe(*state).state; }
};

RezavovivRuntimeConfig config_of(std::uint64_t interval_ms, std::optional<std::int64_t> max_retries = std::nullopt) {
  RezavovivRuntimeConfig config;
  config.sync_interval_ms = interval_ms;
  config.max_retries = max_retries;
  config.tables.push_back(db_app::RezavovivTableSpec{"sessions", {}, {}, true});
  return config;
}

TEST(TimerLoop, FirstPassAtOnceThenEveryIntervalAndAStopWhileWaitingEndsIt) {
  Harness h;
  async::testing::run_paused([&]() -> async::Task<void> {
    auto loop = async::spawn(rezavoviv_timer_loop(h.context(config_of(30000))));
    co_await async::sleep(95s);
    (void)std::move(*h.stop).send(std::monostate{});
    EXPECT_TRUE(co_await loop.join());
  }());
  EXPECT_EQ(h.started, (std::vector<Duration>{0s, 30s, 60s, 90s}));
  EXPECT_EQ(h.hooks->cancels, 0) << "a stop while waiting interrupts nothing";
}

TEST(TimerLoop, RelevantChangesBringAPassOneSecondAfterTheLastAndTheTickStaysOnTime) {
  Harness h;
  async::testing::run_paused([&]() -> async::Task<void> {
    auto loop = async::spawn(rezavoviv_timer_loop(h.context(config_of(30000))));
    co_await async::sleep(5s);
    h.send_change("notes_outside");  // not synced: nothing
    co_await async::sleep(5s);
    h.send_change("Sessions");  // 10 s: follow-up at 11 s
    co_await async::sleep(3s);
    for (int i = 0; i < 64; ++i) {  // 13 s .. 44.5 s, every half second: the follow-up keeps moving
      h.send_change("sessions");
      co_await async::sleep(500ms);
    }
    co_await async::sleep(5s);
    (void)std::move(*h.stop).send(std::monostate{});
    (void)co_await loop.join();
  }());
  // The regular tick (30 s after the pass at 11 s) comes on time through the stream of changes; the
  // follow-up comes one second after the last change.
  EXPECT_EQ(h.started, (std::vector<Duration>{0s, 11s, 41s, 45500ms}));
}

TEST(TimerLoop, ALaggedSubscriptionCountsAsARelevantChange) {
  Harness h;
  async::testing::run_paused([&]() -> async::Task<void> {
    auto context = h.context(config_of(30000), 2);
    auto loop = async::spawn(rezavoviv_timer_loop(std::move(context)));
    co_await async::sleep(2s);
    // Sent in one go (no await between), so the receiver falls behind before it reads.
    for (int i = 0; i < 5; ++i) h.send_change("elsewhere");
    co_await async::sleep(5s);
    (void)std::move(*h.stop).send(std::monostate{});
    (void)co_await loop.join();
  }());
  EXPECT_EQ(h.started, (std::vector<Duration>{0s, 3s}));
}

TEST(TimerLoop, ABusySyncLockDefersTheTickOrRechecksAPendingRequestEvery200ms) {
  Harness h;
  async::testing::run_paused([&]() -> async::Task<void> {
    auto loop = async::spawn(rezavoviv_timer_loop(h.context(config_of(10000))));
    co_await async::sleep(1s);  // the first pass is done
    {
      auto held = h.sync_lock->try_lock();  // a manual pass holds the lock from 1 s to 25.1 s
      co_await async::sleep(14s);              // 10 s: the tick is skipped, the next one is due at 20 s
      h.manual->notify_one();                  // 15 s: a wake-up rechecks every 200 ms
      co_await async::sleep(10100ms);
    }
    co_await async::sleep(1s);
    (void)std::move(*h.stop).send(std::monostate{});
    (void)co_await loop.join();
  }());
  ASSERT_EQ(h.started.size(), 2u);
  EXPECT_EQ(h.started[1], 25200ms) << "the first recheck after the lock was given back";
}

TEST(TimerLoop, WakeUpsDuringAPassCauseExactlyOneMore) {
  Harness h;
  async::Notify gate;
  async::testing::run_paused([&]() -> async::Task<void> {
    h.hold = &gate;
    auto loop = async::spawn(rezavoviv_timer_loop(h.context(config_of(30000))));
    co_await async::sleep(1s);
    for (int i = 0; i < 3; ++i) h.manual->notify_one();
    h.hold = nullptr;
    gate.notify_one();
    co_await async::sleep(5s);
    (void)std::move(*h.stop).send(std::monostate{});
    (void)co_await loop.join();
  }());
  EXPECT_EQ(h.started, (std::vector<Duration>{0s, 1s}));
}

TEST(TimerLoop, TransientFailuresBackOffAndTheBudgetDecidesTheHalt) {
  struct Case {
    std::optional<std::int64_t> max_retries;
    int failures;
    bool halted;
    std::vector<Duration> started;
  };
  const std::vector<Case> cases = {
      // Back-off bases double from the interval (10, 20, 40 s; no jitter here); each wait counts from the
      // end of the failed pass.
      {std::nullopt, 3, false, {0s, 10s, 30s, 70s}},
      {std::nullopt, 4, true, {0s, 10s, 30s, 70s}},
      {1, 2, true, {0s, 10s}},
      {0, 1, true, {0s}},
      {5, 5, false, {0s, 10s, 30s, 70s, 150s, 310s}},
  };
  for (const auto& c : cases) {
    Harness h;
    for (int i = 0; i < c.failures; ++i) h.script.push_back(transient());
    async::testing::run_paused([&]() -> async::Task<void> {
      auto loop = async::spawn(rezavoviv_timer_loop(h.context(config_of(10000, c.max_retries))));
      co_await async::sleep(c.started.back() + 1s);
      (void)std::move(*h.stop).send(std::monostate{});
      (void)co_await loop.join();
    }());
    const auto label = "max_retries " + (c.max_retries ? std::to_string(*c.max_retries) : "default") + ", " +
                       std::to_string(c.failures) + " failures";
    EXPECT_EQ(h.started, c.started) << label;
    const auto state = h.snapshot();
    EXPECT_EQ(state.running, !c.halted) << label;
    const auto failed_entries = std::ranges::count_if(
        state.activity_log, [](const auto& e) { return e.status == RezavovivActivityStatus::failed; });
    EXPECT_EQ(failed_entries, std::min<std::ptrdiff_t>(c.failures, static_cast<std::ptrdiff_t>(c.started.size())))
        << label;
    EXPECT_EQ(state.consecutive_failures, c.halted ? static_cast<std::uint32_t>(c.started.size()) : 0u) << label;
  }
}

TEST(TimerLoop, AnAuthErrorHaltsWithoutRetryAndAManualWakeUpCutsABackOffShort) {
  {
    Harness h;
    h.script.push_back(auth());
    async::testing::run_paused([&]() -> async::Task<void> {
      auto loop = async::spawn(rezavoviv_timer_loop(h.context(config_of(10000))));
      EXPECT_TRUE(co_await loop.join());
    }());
    EXPECT_EQ(h.started.size(), 1u);
    const auto state = h.snapshot();
    EXPECT_FALSE(state.running);
    EXPECT_EQ(state.last_error_kind, RezavovivErrorKind::auth);
  }
  {
    Harness h;
    h.script.push_back(transient());
    async::testing::run_paused([&]() -> async::Task<void> {
      auto loop = async::spawn(rezavoviv_timer_loop(h.context(config_of(60000))));
      co_await async::sleep(2s);
      h.manual->notify_one();
      co_await async::sleep(1s);
      (void)std::move(*h.stop).send(std::monostate{});
      (void)co_await loop.join();
    }());
    EXPECT_EQ(h.started, (std::vector<Duration>{0s, 2s}));
  }
}

TEST(TimerLoop, AStopDuringAPassCancelsAndInterruptsEvery25msAndRecordsNothing) {
  Harness h;
  async::Notify gate;
  async::testing::run_paused([&]() -> async::Task<void> {
    h.hold = &gate;
    h.script.push_back(interrupted());
    auto loop = async::spawn(rezavoviv_timer_loop(h.context(config_of(30000))));
    co_await async::sleep(1s);
    (void)std::move(*h.stop).send(std::monostate{});
    co_await async::sleep(60ms);  // ticks at 0, 25 and 50 ms
    gate.notify_one();
    EXPECT_TRUE(co_await loop.join());
  }());
  EXPECT_EQ(h.hooks->cancels, 4) << "once, then with each of the three ticks";
  EXPECT_EQ(h.interrupts, 3);
  const auto state = h.snapshot();
  EXPECT_TRUE(state.activity_log.empty());
  EXPECT_EQ(state.consecutive_failures, 0u);
}

TEST(TimerLoop, AnInterruptALifecycleOperationAskedForIsNoFailure) {
  Harness h;
  h.script.push_back(interrupted());
  h.during_pass = [&] {
    if (h.started.size() == 1) h.yields->fetch_add(1);
  };
  async::testing::run_paused([&]() -> async::Task<void> {
    auto loop = async::spawn(rezavoviv_timer_loop(h.context(config_of(30000))));
    co_await async::sleep(31s);
    (void)std::move(*h.stop).send(std::monostate{});
    (void)co_await loop.join();
  }());
  EXPECT_EQ(h.started, (std::vector<Duration>{0s, 30s}));
  const auto state = h.snapshot();
  EXPECT_TRUE(state.running);
  EXPECT_EQ(state.consecutive_failures, 0u);
  EXPECT_TRUE(state.activity_log.empty());
}

}  // namespace
}  // namespace rezavoviv_runtime
