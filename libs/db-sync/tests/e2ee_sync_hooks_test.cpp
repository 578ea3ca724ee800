// The hook object around scripted pre-sync and post-sync steps.
#include <gtest/gtest.h>

#include <async/clock.hpp>
#include <async/select.hpp>
#include <async/testing.hpp>

#include "db-sync/e2ee_sync/hooks.hpp"
#include "test-support/temp_dir.hpp"

namespace db_sync {
namespace {

using namespace std::chrono_literals;

class ReplicaHooksTest : public ::testing::Test {
 protected:
  // Steps that wait 1 s (ended early by their signal), then succeed; they count their runs.
  E2eeReplicaHooks hooks() {
    PreSyncStep pre = [this](ReplicaHookRun run) -> async::Task<WitnessResult<BeforeSendOutcome>> {
      ++pre_runs_;
      co_await async::select(async::sleep(1s), run.cancel.cancelled());
      if (auto checked = witness_check_cancelled(run.cancel); !checked) co_return std::unexpected(checked.error());
      co_return BeforeSendOutcome::receive_only;
    };
    PostSyncStep post = [this](ReplicaHookRun run,
                               std::optional<db_app::NetworkReceiveResult>) -> async::Task<WitnessResult<AfterReceiveOutcome>> {
      ++post_runs_;
      co_await async::select(async::sleep(1s), run.cancel.cancelled());
      co_return AfterReceiveOutcome{.follow_up = false, .cancelled = false};
    };
    return E2eeReplicaHooks(service_, std::move(pre), std::move(post));
  }
  // Runs `body(db)` on the paused clock with a pool on a temp file.
  template <class T, class Body>
  T with_db(Body body) {
    return async::testing::run_paused([](std::filesystem::path path, Body body) -> async::Task<T> {
      auto db = db_core::Db::open_lazy({.path = path}, {});
      auto outcome = co_await body(db);
      co_await db.close();
      co_return outcome;
    }(dir_.path() / "app.db", std::move(body)));
  }
  WitnessResult<BeforeSendOutcome> before_send(E2eeReplicaHooks& h) {
    return with_db<WitnessResult<BeforeSendOutcome>>([&h](db_core::Db db) { return h.before_send(db); });
  }
  WitnessResult<AfterReceiveOutcome> after_receive(E2eeReplicaHooks& h, std::optional<db_app::NetworkReceiveResult> r) {
    return with_db<WitnessResult<AfterReceiveOutcome>>([&h, &r](db_core::Db db) { return h.after_receive(db, r); });
  }

  test_support::TempDir dir_;
  std::shared_ptr<E2eeSyncService> service_ = E2eeSyncService::create();
  int pre_runs_ = 0;
  int post_runs_ = 0;
};

db_app::NetworkReceiveResult received(std::int64_t chunks, bool complete, std::optional<std::string> error = {}) {
  return {.rows = 0, .tables = {}, .chunks = chunks, .bytes = 0, .complete = complete, .error = std::move(error),
          .last_failure = {}};
}

TEST_F(ReplicaHooksTest, OffPassesEverythingThrough) {
  auto h = hooks();
  service_->register_rezavoviv_activity("capture", "k");
  EXPECT_FALSE(h.should_defer());
  EXPECT_EQ(before_send(h).value(), BeforeSendOutcome::proceed);
  EXPECT_EQ(after_receive(h, received(3, true)).value(), AfterReceiveOutcome{});
  EXPECT_EQ(service_->replica_run_counter(), 0u);
  EXPECT_EQ(service_->requested_epoch(), 0u);
  EXPECT_EQ(pre_runs_ + post_runs_, 0);
}

TEST_F(ReplicaHooksTest, AReceiveThatBroughtWorkRequestsAReconciliationAtTheCall) {
  service_->replica_set_configured({});
  auto h = hooks();
  auto failure = received(0, false);
  failure.last_failure = nlohmann::json{{"code", 7}};
  struct Case {
    const char* name;
    std::optional<db_app::NetworkReceiveResult> receive;
    bool owed;
  };
  const std::vector<Case> cases = {
      {"chunks", received(3, true), true},
      {"complete without chunks", received(0, true), false},
      {"incomplete", received(0, false), true},
      {"incomplete with an error", received(0, false, "offline"), false},
      {"incomplete with a failure", failure, false},
      {"no receive", std::nullopt, false},
  };
  for (const auto& c : cases) {
    const auto before = service_->requested_epoch();
    const auto outcome = with_db<WitnessResult<AfterReceiveOutcome>>(
        [&](db_core::Db db) -> async::Task<WitnessResult<AfterReceiveOutcome>> {
          auto pending = h.after_receive(db, c.receive);  // counted before the task runs
          EXPECT_EQ(service_->requested_epoch() - before, c.owed ? 1u : 0u) << c.name;
          co_return co_await std::move(pending);
        });
    EXPECT_EQ(outcome.value(), AfterReceiveOutcome{}) << c.name;
  }
}

TEST_F(ReplicaHooksTest, AnActivityEndsTheCycleOrDefersIt) {
  service_->replica_set_configured({});
  auto h = hooks();
  EXPECT_FALSE(h.should_defer());
  EXPECT_EQ(before_send(h).value(), BeforeSendOutcome::receive_only);

  service_->register_rezavoviv_activity("capture", "k");
  EXPECT_TRUE(h.should_defer());
  EXPECT_EQ(before_send(h).value(), BeforeSendOutcome::cancelled);
  EXPECT_EQ(pre_runs_, 2);  // the preempted step still ran to its first check
  ASSERT_TRUE(service_->remove_rezavoviv_activity("capture", "k"));

  const auto deferred = with_db<WitnessResult<AfterReceiveOutcome>>(
      [&](db_core::Db db) -> async::Task<WitnessResult<AfterReceiveOutcome>> {
        auto cycle = async::spawn(h.after_receive(db, std::nullopt));
        co_await async::sleep(100ms);
        service_->register_rezavoviv_activity("capture", "k");
        co_return (co_await cycle.join()).value();
      });
  EXPECT_EQ(deferred.value(), (AfterReceiveOutcome{.follow_up = true, .cancelled = true}));
  EXPECT_FALSE(service_->current_run_id().has_value());
}

TEST_F(ReplicaHooksTest, AResetDuringTheStepFailsTheHookWithTheStepsCancellation) {
  service_->replica_set_configured({});
  auto h = hooks();
  const auto outcome = with_db<WitnessResult<BeforeSendOutcome>>(
      [&](db_core::Db db) -> async::Task<WitnessResult<BeforeSendOutcome>> {
        auto cycle = async::spawn(h.before_send(db));
        co_await async::sleep(100ms);
        h.reset();
        co_return (co_await cycle.join()).value();
      });
  EXPECT_EQ(outcome.error().message, "E2EE witness request cancelled");
}

}  // namespace
}  // namespace db_sync
