#include "db-plugin/rezavoviv_guard.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "async/testing.hpp"

namespace db_plugin {
namespace {

using namespace std::chrono_literals;

std::string text_of(const DbResult<void>& result) { return result ? "ok" : result.error().to_string(); }

// A runtime over a database that is never opened: the guard touches no connection.
std::shared_ptr<DbRuntime> guard_runtime() {
  return std::make_shared<DbRuntime>(db_core::Db::open_lazy({}, {}));
}

// Work that runs until its signal is set (checking every 10 ms), noting what it saw, then answers.
async::Task<DbResult<std::string>> cooperative_work(std::shared_ptr<DbRuntime> runtime, std::uint64_t expected,
                                                    CancelSignal cancel, std::vector<std::string>& seen) {
  for (;;) {
    co_await async::sleep(10ms);
    if (auto checked = check_rezavoviv_configuration(*runtime, expected, cancel); !checked) {
      seen.push_back(checked.error().to_string());
      co_return std::string("wound down");
    }
  }
}

std::string outcome_name(const GuardedOutcome<DbResult<std::string>>& outcome) {
  if (auto error = abandoned_configuration_error(outcome)) return error->to_string();
  const auto& finished = std::get<2>(outcome);
  return finished ? "finished: " + *finished : "failed: " + finished.error().to_string();
}

TEST(RezavovivGuardTest, CheckpointsSeeTheGenerationBeforeTheSignal) {
  auto texts = async::testing::run_paused([]() -> async::Task<std::vector<std::string>> {
    auto runtime = guard_runtime();
    const auto expected = begin_rezavoviv_configuration(*runtime);
    EXPECT_EQ(expected, 1u);
    CancelSignal unset;
    CancelSignal set;
    set.cancel();
    std::vector<std::string> out{text_of(check_rezavoviv_configuration(*runtime, expected, unset)),
                                 text_of(check_rezavoviv_configuration(*runtime, expected, set))};
    invalidate_rezavoviv_configuration(*runtime);
    EXPECT_EQ(current_rezavoviv_generation(*runtime), 2u);
    out.push_back(text_of(check_rezavoviv_configuration(*runtime, expected, unset)));
    out.push_back(text_of(check_rezavoviv_configuration(*runtime, expected, set)));
    co_return out;
  }());
  EXPECT_EQ(texts, (std::vector<std::string>{"ok", "E2EE witness request cancelled", "rezavoviv_configuration_cancelled",
                                             "rezavoviv_configuration_cancelled"}));
}

TEST(RezavovivGuardTest, TheGenerationWatcherEndsOnlyOnceTheCounterLeavesItsValue) {
  auto ended_at = async::testing::run_paused([]() -> async::Task<std::vector<async::Duration>> {
    auto runtime = guard_runtime();
    const auto start = async::Clock::global().now();
    std::vector<async::Duration> ended;
    invalidate_rezavoviv_configuration(*runtime);  // before the configuration began: no effect on it
    const auto expected = begin_rezavoviv_configuration(*runtime);
    auto watcher = async::spawn([](std::shared_ptr<DbRuntime> r, std::uint64_t e) -> async::Task<void> {
      co_await wait_for_generation_change(r->suspension_generation(), e);
    }(runtime, expected));
    co_await async::sleep(50ms);
    invalidate_rezavoviv_configuration(*runtime);
    (void)co_await watcher.join();
    ended.push_back(async::Clock::global().now() - start);
    // A watcher for a value already left behind completes at once.
    co_await wait_for_generation_change(runtime->suspension_generation(), expected);
    ended.push_back(async::Clock::global().now() - start);
    co_return ended;
  }());
  EXPECT_EQ(ended_at, (std::vector<async::Duration>{50ms, 50ms}));
}

// What interrupts a running configuration at 35 ms, and what the guarded run reports.
struct RaceCase {
  std::string name;
  bool supersede;
  bool activity;
  std::string outcome;
};

TEST(RezavovivGuardTest, AnAbandonedWorkIsDrivenToItsEndAndTheGenerationWinsOverAnActivity) {
  const std::vector<RaceCase> cases{
      {"superseded", true, false, "rezavoviv_configuration_cancelled"},
      {"deferred", false, true, "rezavoviv_activity_deferred"},
      {"both at once", true, true, "rezavoviv_configuration_cancelled"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> seen;
    auto outcome = async::testing::run_paused([](const RaceCase& rc, std::vector<std::string>& s) -> async::Task<std::string> {
      auto runtime = guard_runtime();
      const auto expected = begin_rezavoviv_configuration(*runtime);
      auto interrupter = async::spawn([](std::shared_ptr<DbRuntime> r, RaceCase rc2) -> async::Task<void> {
        co_await async::sleep(35ms);
        if (rc2.activity) r->e2ee_sync()->register_rezavoviv_activity("capture", "s:t");
        if (rc2.supersede) (void)begin_rezavoviv_configuration(*r);
      }(runtime, rc));
      CancelSignal cancel;
      auto raced = co_await run_guarded_configuration<std::string>(runtime, expected, cancel,
                                                                 cooperative_work(runtime, expected, cancel, s));
      // The work had returned before the outcome came.
      EXPECT_EQ(s.size(), 1u) << rc.name;
      (void)co_await interrupter.join();
      co_return outcome_name(raced);
    }(c, seen));
    EXPECT_EQ(outcome, c.outcome) << c.name;
    // The work stopped at its first checkpoint after the interruption, with the checkpoint's own error.
    const auto checkpoint = c.supersede ? "rezavoviv_configuration_cancelled" : "E2EE witness request cancelled";
    EXPECT_EQ(seen, std::vector<std::string>{checkpoint}) << c.name;
  }
}

TEST(RezavovivGuardTest, AWorkThatFinishesInTheWakeUpOfAChangeStillLoses) {
  // The work itself moves the generation on (or registers an activity) and then succeeds.
  const std::vector<RaceCase> cases{
      {"work's own success", false, false, "finished: done"},
      {"generation moved as it finished", true, false, "rezavoviv_configuration_cancelled"},
      {"activity began as it finished", false, true, "rezavoviv_activity_deferred"},
  };
  for (const auto& c : cases) {
    auto outcome = async::testing::run_paused([](RaceCase rc) -> async::Task<std::string> {
      auto runtime = guard_runtime();
      const auto expected = begin_rezavoviv_configuration(*runtime);
      auto work = [](std::shared_ptr<DbRuntime> r, RaceCase rc2) -> async::Task<DbResult<std::string>> {
        co_await async::sleep(5ms);
        if (rc2.activity) r->e2ee_sync()->register_rezavoviv_activity("enhance", "run-1");
        if (rc2.supersede) invalidate_rezavoviv_configuration(*r);
        co_return std::string("done");
      };
      auto raced = co_await run_guarded_configuration<std::string>(runtime, expected, CancelSignal{}, work(runtime, rc));
      co_return outcome_name(raced);
    }(c));
    EXPECT_EQ(outcome, c.outcome) << c.name;
  }
}

TEST(RezavovivGuardTest, AFinishedWorksErrorPassesThroughUnchanged) {
  auto outcome = async::testing::run_paused([]() -> async::Task<std::string> {
    auto runtime = guard_runtime();
    const auto expected = begin_rezavoviv_configuration(*runtime);
    auto work = []() -> async::Task<DbResult<std::string>> {
      co_return std::unexpected(DbPluginError::io("E2EE freshness witness is not initialized"));
    };
    co_return outcome_name(co_await run_guarded_configuration<std::string>(runtime, expected, CancelSignal{}, work()));
  }());
  EXPECT_EQ(outcome, "failed: E2EE freshness witness is not initialized");
}

TEST(RezavovivControlTest, AnActivityBeforeOrDuringTheWaitDefersAndTheLockIsReleasedAgain) {
  auto texts = async::testing::run_paused([]() -> async::Task<std::vector<std::string>> {
    auto runtime = guard_runtime();
    std::vector<std::string> out;
    const auto attempt = [&]() -> async::Task<std::string> {
      auto control = co_await acquire_rezavoviv_control(runtime);
      co_return control ? std::string("held") : control.error().to_string();
    };
    // Free lock, no activity.
    out.push_back(co_await attempt());
    // An activity already registered.
    runtime->e2ee_sync()->register_rezavoviv_activity("capture", "a:b");
    out.push_back(co_await attempt());
    (void)runtime->e2ee_sync()->remove_rezavoviv_activity("capture", "a:b");
    // An activity that begins while the lock is held by another control operation.
    auto holder = co_await runtime->control_lock().lock();
    auto begins = async::spawn([](std::shared_ptr<DbRuntime> r) -> async::Task<void> {
      co_await async::sleep(20ms);
      r->e2ee_sync()->register_rezavoviv_activity("transcription", "s1");
    }(runtime));
    out.push_back(co_await attempt());
    (void)co_await begins.join();
    holder.release();
    // The refused waiter took nothing: the lock is free.
    out.push_back(runtime->control_lock().try_lock() ? "free" : "taken");
    co_return out;
  }());
  EXPECT_EQ(texts, (std::vector<std::string>{"held", "rezavoviv_activity_deferred", "rezavoviv_activity_deferred", "free"}));
}

}  // namespace
}  // namespace db_plugin
