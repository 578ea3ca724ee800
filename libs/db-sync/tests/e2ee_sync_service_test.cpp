#include <gtest/gtest.h>

#include <array>

#include <async/clock.hpp>
#include <async/select.hpp>
#include <async/testing.hpp>

#include "db-sync/e2ee_sync/preemptible.hpp"
#include "db-sync/e2ee_sync/service.hpp"

namespace db_sync {
namespace {

using namespace std::chrono_literals;

e2ee::RecoveryKey root_secret(std::uint8_t fill) {
  std::array<std::uint8_t, 32> bytes{};
  bytes.fill(fill);
  return e2ee::RecoveryKey(std::span<const std::uint8_t, 32>(bytes));
}

TEST(E2eeSyncService, ActivityRegistryCountsPairsAndReportsTheLastRemoval) {
  auto service = E2eeSyncService::create();
  service->register_rezavoviv_activity("capture", "k1");
  service->register_rezavoviv_activity("capture", "k1");
  EXPECT_EQ(service->rezavoviv_activity_generation(), 1u);
  service->register_rezavoviv_activity("capture", "k2");
  EXPECT_EQ(service->rezavoviv_activity_generation(), 2u);
  EXPECT_FALSE(service->rezavoviv_activity_named("captur"));
  EXPECT_FALSE(service->remove_rezavoviv_activity("import", "k1"));
  EXPECT_FALSE(service->remove_rezavoviv_activity("capture", "k1"));
  EXPECT_TRUE(service->rezavoviv_activity_named("capture"));
  EXPECT_TRUE(service->rezavoviv_activity_active());
  EXPECT_TRUE(service->remove_rezavoviv_activity("capture", "k2"));
  EXPECT_FALSE(service->rezavoviv_activity_named("capture"));
  EXPECT_FALSE(service->remove_rezavoviv_activity("capture", "k2"));
}

TEST(E2eeSyncService, ActivityChangeWakesEveryArmedWaiterAlsoForAKnownPair) {
  auto service = E2eeSyncService::create();
  service->register_rezavoviv_activity("capture", "k");
  auto armed = service->rezavoviv_activity_changed().arm();
  service->register_rezavoviv_activity("capture", "k");  // raised although nothing changed
  async::testing::run_paused(armed.wait());               // returns: the raise came after the arming
  EXPECT_EQ(service->rezavoviv_activity_generation(), 1u);
}

TEST(E2eeSyncService, InstallWorkspaceKeysDerivesTheOwnRingOverASharedOne) {
  auto service = E2eeSyncService::create();
  struct Case {
    std::string workspace_id;
    bool accepted;
  };
  for (const auto& c : {Case{"   ", false}, Case{std::string(257, 'w'), false}, Case{std::string(256, 'w'), true}}) {
    const auto before = service->requested_epoch();
    const auto installed = service->install_workspace_keys(c.workspace_id, root_secret(1), {});
    EXPECT_EQ(installed.has_value(), c.accepted) << c.workspace_id.size();
    if (!installed) {
      EXPECT_EQ(installed.error().to_string(), "the workspace ID is invalid");
    }
    EXPECT_EQ(service->requested_epoch(), before + (c.accepted ? 1 : 0));
    EXPECT_EQ(service->e2ee_sync_workspace_known(c.workspace_id), c.accepted);
  }

  WorkspaceKeyRings shared;
  auto stale = e2ee::e2ee_workspace_key(root_secret(9), "own").value();
  const auto stale_id = stale.key_id;
  shared.emplace("own", e2ee::WorkspaceKeyRing{.current = std::move(stale), .earlier = {}});
  auto team = e2ee::WorkspaceKeyRing{.current = e2ee::e2ee_workspace_key(root_secret(2), "team").value(), .earlier = {}};
  e2ee::e2ee_key_ring_add_previous(team, e2ee::e2ee_workspace_key(root_secret(3), "team").value());
  const auto team_current = team.current.key_id;
  shared.emplace("team", std::move(team));
  ASSERT_TRUE(service->install_workspace_keys("own", root_secret(1), std::move(shared)).has_value());

  EXPECT_EQ(service->e2ee_sync_workspace_lookup("own")->key_id, e2ee::e2ee_workspace_key(root_secret(1), "own")->key_id);
  EXPECT_NE(service->e2ee_sync_workspace_lookup("own")->key_id, stale_id);
  EXPECT_EQ(service->e2ee_sync_workspace_lookup("team")->key_id, team_current);
  EXPECT_EQ(service->e2ee_key_map()->at("team").earlier.size(), 1u);  // the map keeps the earlier key
  EXPECT_FALSE(service->e2ee_sync_workspace_known(std::string(256, 'w')));  // the map was replaced
  EXPECT_FALSE(service->e2ee_sync_workspace_lookup("elsewhere").has_value());
}

TEST(E2eeSyncService, ConfigureCancelsTheCurrentRunAndResetClearsEverything) {
  auto service = E2eeSyncService::create();
  ASSERT_TRUE(service->install_workspace_keys("ws", root_secret(1), {}).has_value());
  auto run = service->replica_run_begin();
  auto config_change = service->replica_config_changed().arm();
  service->replica_configure({}, ReplicaState::configured);
  EXPECT_TRUE(run.signal().is_cancelled());
  EXPECT_EQ(service->current_run_id(), run.id());  // still current until it ends
  async::testing::run_paused(config_change.wait());
  EXPECT_EQ(service->replica_state(), ReplicaState::configured);
  EXPECT_TRUE(service->e2ee_sync_workspace_known("ws"));

  service->replica_status_update([](ReplicaSyncStatus& status) {
    status.consecutive_failures = 3;
    status.last_error = "E2EE witness request failed: timed out";
    status.running = true;
  });
  EXPECT_TRUE(service->reconciliation_owed());
  service->replica_reset();
  EXPECT_EQ(service->replica_status_snapshot(), ReplicaSyncStatus{});
  EXPECT_EQ(service->reconciled_epoch(), service->requested_epoch());
  EXPECT_EQ(service->replica_state(), ReplicaState::off);
  EXPECT_FALSE(service->e2ee_sync_workspace_known("ws"));
  EXPECT_TRUE(service->witness_client_map_clone().empty());
}

TEST(E2eeSyncService, AnOlderRunsEndLeavesTheNewerCurrent) {
  auto service = E2eeSyncService::create();
  std::optional<ReplicaRunGuard> first(service->replica_run_begin());
  std::optional<ReplicaRunGuard> second(service->replica_run_begin());
  const auto second_id = second->id();
  first.reset();
  EXPECT_EQ(service->current_run_id(), second_id);
  service->replica_run_cancel();
  EXPECT_TRUE(second->signal().is_cancelled());
  second.reset();
  EXPECT_FALSE(service->current_run_id().has_value());
  service->replica_run_cancel();  // no current run: nothing
}

TEST(E2eeSyncService, SyncRequestsKeepOnePermitAndResetStoresNone) {
  auto service = E2eeSyncService::create();
  const auto permits = [&] {
    // Counts the waits that end before a 1 s timeout on the paused clock.
    return async::testing::run_paused([](std::shared_ptr<E2eeSyncService> s) -> async::Task<int> {
      int count = 0;
      for (int i = 0; i < 3; ++i) {
        auto first = co_await async::select(s->replica_sync_requested().notified(), async::sleep(1s));
        if (first.index() == 0) ++count;
      }
      co_return count;
    }(service));
  };
  for (int i = 0; i < 3; ++i) service->request_replica_sync();
  EXPECT_EQ(permits(), 1);
  service->replica_reset();
  EXPECT_EQ(permits(), 0);
}

TEST(E2eeSyncService, CooperativeContextCountsEveryCheckpointOnTheService) {
  auto service = E2eeSyncService::create();
  CancelSignal signal;
  const auto context = service->cooperative_context(signal);
  EXPECT_TRUE(context.checkpoint().has_value());
  signal.cancel();
  EXPECT_EQ(context.checkpoint().error().kind(), db_app::ReplicaError::Kind::Cancelled);
  EXPECT_EQ(service->checkpoint_count(), 2u);
}

// --- preemptible runs ---

struct StepProbe {
  int checks = 0;
  bool saw_cancelled_first = false;
};

// A step that checks its signal, waits `work`, checks again, and succeeds with `outcome`.
ReplicaServiceStep counting_step(StepProbe& probe, async::Duration work, ReplicaPassOutcome outcome) {
  return [&probe, work, outcome](ReplicaConfigSnapshot, CancelSignal signal) -> async::Task<WitnessResult<ReplicaPassOutcome>> {
    ++probe.checks;
    if (signal.is_cancelled()) {
      probe.saw_cancelled_first = true;
      co_return std::unexpected(witness_cancelled_error());
    }
    co_await async::select(async::sleep(work), signal.cancelled());
    ++probe.checks;
    if (auto cancelled = witness_check_cancelled(signal); !cancelled) co_return std::unexpected(cancelled.error());
    co_return outcome;
  };
}

TEST(PreemptibleReplicaRun, PassesOnlyWhenActive) {
  for (const auto state : {ReplicaState::off, ReplicaState::configured}) {
    auto service = E2eeSyncService::create();
    service->replica_configure({}, state);
    StepProbe probe;
    const auto outcome = async::testing::run_paused(
        e2ee_replica_pass(service, counting_step(probe, 1ms, ReplicaPassOutcome::run_again)));
    EXPECT_EQ(outcome.value(), ReplicaPassOutcome::caught_up);
    EXPECT_EQ(service->replica_run_counter(), 0u);
    EXPECT_EQ(probe.checks, 0);
  }
}

TEST(PreemptibleReplicaRun, AnActivityPreemptsThePassAndTheStepIsDrivenToItsEnd) {
  auto service = E2eeSyncService::create();
  service->replica_set_active({});

  StepProbe unhindered;
  EXPECT_EQ(async::testing::run_paused(
                e2ee_replica_pass(service, counting_step(unhindered, 1s, ReplicaPassOutcome::work_pending)))
                .value(),
            ReplicaPassOutcome::work_pending);
  EXPECT_FALSE(service->current_run_id().has_value());

  // Registered before the pass: the step starts cancelled.
  service->register_rezavoviv_activity("capture", "meeting-1");
  StepProbe before;
  EXPECT_EQ(async::testing::run_paused(e2ee_replica_pass(service, counting_step(before, 1s, ReplicaPassOutcome::caught_up)))
                .value(),
            ReplicaPassOutcome::preempted);
  EXPECT_TRUE(before.saw_cancelled_first);
  ASSERT_TRUE(service->remove_rezavoviv_activity("capture", "meeting-1"));

  // Registered while the step waits: its signal wakes it, and its own result is discarded.
  StepProbe during;
  const auto outcome = async::testing::run_paused([](std::shared_ptr<E2eeSyncService> s,
                                                     ReplicaServiceStep step) -> async::Task<WitnessResult<ReplicaPassOutcome>> {
    auto pass = async::spawn(e2ee_replica_pass(s, std::move(step)));
    co_await async::sleep(100ms);
    s->register_rezavoviv_activity("capture", "meeting-2");
    co_return (co_await pass.join()).value();
  }(service, counting_step(during, 10s, ReplicaPassOutcome::caught_up)));
  EXPECT_EQ(outcome.value(), ReplicaPassOutcome::preempted);
  EXPECT_EQ(during.checks, 2);
  EXPECT_FALSE(service->current_run_id().has_value());
}

TEST(PreemptibleReplicaRun, ACancelWithoutAnActivityReturnsTheStepsOwnResult) {
  auto service = E2eeSyncService::create();
  service->replica_set_active({});
  StepProbe probe;
  const auto outcome = async::testing::run_paused([](std::shared_ptr<E2eeSyncService> s,
                                                     ReplicaServiceStep step) -> async::Task<WitnessResult<ReplicaPassOutcome>> {
    auto pass = async::spawn(e2ee_replica_pass(s, std::move(step)));
    co_await async::sleep(100ms);
    s->replica_run_cancel();
    co_return (co_await pass.join()).value();
  }(service, counting_step(probe, 10s, ReplicaPassOutcome::caught_up)));
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().message, "E2EE witness request cancelled");
  EXPECT_EQ(outcome.error().kind, WitnessError::Kind::Interrupted);
}

TEST(PreemptibleReplicaRun, WaitsForIdleAndActivity) {
  auto service = E2eeSyncService::create();
  async::testing::run_paused(wait_for_rezavoviv_idle(service));  // none registered: at once
  const bool woke = async::testing::run_paused([](std::shared_ptr<E2eeSyncService> s) -> async::Task<bool> {
    auto waiting = async::spawn(wait_for_rezavoviv_activity(s));
    co_await async::sleep(10ms);
    // Registered and removed before the waiter runs again: it re-reads the set and keeps waiting.
    s->register_rezavoviv_activity("capture", "k");
    (void)s->remove_rezavoviv_activity("capture", "k");
    co_await async::sleep(10ms);
    const bool early = waiting.is_finished();
    s->register_rezavoviv_activity("capture", "k");
    (void)co_await waiting.join();
    co_return !early;
  }(service));
  EXPECT_TRUE(woke);
}

}  // namespace
}  // namespace db_sync
