// The replica sync loop with scripted passes on the paused clock.
#include <gtest/gtest.h>

#include <deque>

#include <async/clock.hpp>
#include <async/testing.hpp>

#include "db-sync/e2ee_sync/replica_loop.hpp"

namespace db_sync {
namespace {

using namespace std::chrono_literals;

// Passes that answer from a script (caught up once it runs out) and note when each began, in ms
// since the loop started.
struct ScriptedPasses {
  std::deque<WitnessResult<ReplicaPassOutcome>> script;
  std::vector<std::int64_t> started_ms;
  async::TimePoint origin = async::Clock::global().now();
  async::Duration work = 0ms;

  ReplicaServiceStep step() {
    return [this](ReplicaConfigSnapshot, CancelSignal signal) -> async::Task<WitnessResult<ReplicaPassOutcome>> {
      started_ms.push_back(
          std::chrono::duration_cast<std::chrono::milliseconds>(async::Clock::global().now() - origin).count());
      if (work > 0ms) co_await async::select(async::sleep(work), signal.cancelled());
      if (script.empty()) co_return ReplicaPassOutcome::caught_up;
      auto next = std::move(script.front());
      script.pop_front();
      co_return next;
    };
  }
};

WitnessResult<ReplicaPassOutcome> failure(std::string text) {
  return std::unexpected(WitnessError{WitnessError::Kind::Other, std::move(text)});
}

// Runs `scenario(service, passes)` with the loop running; stops the loop at the end.
template <class Scenario>
void with_loop(std::shared_ptr<E2eeSyncService> service, ScriptedPasses& passes, Scenario scenario) {
  async::testing::run_paused([](std::shared_ptr<E2eeSyncService> service, ScriptedPasses& passes,
                                Scenario scenario) -> async::Task<void> {
    passes.origin = async::Clock::global().now();
    auto [stop, stop_rx] = async::oneshot<std::monostate>();
    auto loop = async::spawn(e2ee_replica_sync_loop(service, passes.step(), std::move(stop_rx)));
    co_await scenario(service);
    (void)std::move(stop).send(std::monostate{});
    const auto ended = co_await loop.join();
    EXPECT_TRUE(ended.has_value());
  }(std::move(service), passes, std::move(scenario)));
}

std::shared_ptr<E2eeSyncService> active_service() {
  auto service = E2eeSyncService::create();
  service->replica_configure({}, ReplicaState::active);
  return service;
}

TEST(ReplicaSyncLoop, PassesComeOnRequestEveryThirtySecondsAndFiftyMillisecondsAfterRunAgain) {
  ScriptedPasses passes;
  passes.script = {ReplicaPassOutcome::caught_up, ReplicaPassOutcome::run_again};
  with_loop(active_service(), passes, [](std::shared_ptr<E2eeSyncService> s) -> async::Task<void> {
    co_await async::sleep(30s + 10ms);  // the first pass after 30 s without a request
    s->request_replica_sync();           // at once; it runs again 50 ms later, then 30 s later
    co_await async::sleep(31s);
  });
  EXPECT_EQ(passes.started_ms, (std::vector<std::int64_t>{30000, 30010, 30060, 60060}));
}

TEST(ReplicaSyncLoop, RequestsDuringAPassLeadToExactlyOneMore) {
  ScriptedPasses passes;
  passes.work = 1s;
  auto service = active_service();
  service->request_replica_sync();  // before the loop runs: kept as a permit
  with_loop(service, passes, [](std::shared_ptr<E2eeSyncService> s) -> async::Task<void> {
    co_await async::sleep(500ms);
    for (int i = 0; i < 3; ++i) s->request_replica_sync();
    co_await async::sleep(5s);
  });
  EXPECT_EQ(passes.started_ms, (std::vector<std::int64_t>{0, 1000}));
}

TEST(ReplicaSyncLoop, FailuresAreCountedAndRetriedEveryFiveSeconds) {
  ScriptedPasses passes;
  passes.script = {failure("first"), failure("second"), failure("third")};
  auto service = active_service();
  with_loop(service, passes, [&passes](std::shared_ptr<E2eeSyncService> s) -> async::Task<void> {
    s->request_replica_sync();
    co_await async::sleep(10s + 1ms);
    const auto failed = s->replica_status_snapshot();
    EXPECT_EQ(failed.consecutive_failures, 3u);
    EXPECT_EQ(failed.last_error, "third");
    EXPECT_FALSE(failed.last_success_at_ms.has_value());
    co_await async::sleep(5s);  // the fourth pass catches up
    EXPECT_EQ(passes.started_ms.size(), 4u);
  });
  EXPECT_EQ(passes.started_ms, (std::vector<std::int64_t>{0, 5000, 10000, 15000}));
  const auto status = service->replica_status_snapshot();
  EXPECT_EQ(status.consecutive_failures, 0u);
  EXPECT_FALSE(status.last_error.has_value());
  EXPECT_TRUE(status.last_success_at_ms.has_value());
  EXPECT_FALSE(status.running);
}

TEST(ReplicaSyncLoop, PendingAndPreemptedPassesChangeOnlyTheirFields) {
  ScriptedPasses passes;
  passes.script = {failure("one"), failure("two"), ReplicaPassOutcome::work_pending};
  auto service = active_service();
  with_loop(service, passes, [](std::shared_ptr<E2eeSyncService> s) -> async::Task<void> {
    s->request_replica_sync();
    co_await async::sleep(5s + 1ms);
    // Preempted: the failure count stays.
    s->register_rezavoviv_activity("capture", "k");
    s->request_replica_sync();
    co_await async::sleep(10s);
    EXPECT_EQ(s->replica_status_snapshot().consecutive_failures, 2u);
    (void)s->remove_rezavoviv_activity("capture", "k");
    s->raise_rezavoviv_activity_changed();
    co_await async::sleep(1s);  // the stored request starts the pass that reports pending work
    const auto pending = s->replica_status_snapshot();
    EXPECT_TRUE(pending.has_pending_work);
    EXPECT_EQ(pending.consecutive_failures, 0u);
    EXPECT_FALSE(pending.last_error.has_value());
  });
  EXPECT_EQ(passes.started_ms.size(), 3u);  // work_pending starts no pass of its own
}

TEST(ReplicaSyncLoop, NoPassWhileInactiveOrDuringAnActivity) {
  ScriptedPasses passes;
  auto service = E2eeSyncService::create();
  with_loop(service, passes, [&passes](std::shared_ptr<E2eeSyncService> s) -> async::Task<void> {
    s->request_replica_sync();
    co_await async::sleep(60s);
    EXPECT_TRUE(passes.started_ms.empty());
    s->register_rezavoviv_activity("capture", "k");
    s->replica_configure({}, ReplicaState::active);  // the change ends the wait; the activity holds it back
    co_await async::sleep(60s);
    EXPECT_TRUE(passes.started_ms.empty());
    (void)s->remove_rezavoviv_activity("capture", "k");
    s->raise_rezavoviv_activity_changed();
    co_await async::sleep(1ms);  // the permit stored while inactive starts a pass at once
    EXPECT_EQ(passes.started_ms, (std::vector<std::int64_t>{120000}));
  });
}

TEST(ReplicaSyncLoop, StopEndsABackOffAtOnceAndAPassAfterItsStatus) {
  ScriptedPasses passes;
  passes.script = {failure("down")};
  auto service = active_service();
  async::testing::run_paused([](std::shared_ptr<E2eeSyncService> s, ScriptedPasses& passes) -> async::Task<void> {
    const auto start = async::Clock::global().now();
    {
      auto [stop, stop_rx] = async::oneshot<std::monostate>();
      auto loop = async::spawn(e2ee_replica_sync_loop(s, passes.step(), std::move(stop_rx)));
      s->request_replica_sync();
      co_await async::sleep(1s);  // backing off
      { auto dropped = std::move(stop); }
      (void)co_await loop.join();
    }
    EXPECT_EQ(async::Clock::global().now() - start, 1s);
    passes.work = 2s;
    auto [stop, stop_rx] = async::oneshot<std::monostate>();
    auto loop = async::spawn(e2ee_replica_sync_loop(s, passes.step(), std::move(stop_rx)));
    s->request_replica_sync();
    co_await async::sleep(1s);  // in the pass
    (void)std::move(stop).send(std::monostate{});
    (void)co_await loop.join();
    EXPECT_EQ(async::Clock::global().now() - start, 3s);
    EXPECT_TRUE(s->replica_status_snapshot().last_success_at_ms.has_value());
  }(service, passes));
}

TEST(ReplicaSyncLoop, FailureCountStaysAtItsMaximum) {
  auto service = E2eeSyncService::create();
  service->replica_status_update([](ReplicaSyncStatus& status) { status.consecutive_failures = 4294967295u; });
  replica_status_record_failure(*service, "again");
  EXPECT_EQ(service->replica_status_snapshot().consecutive_failures, 4294967295u);
}

}  // namespace
}  // namespace db_sync
