#include "db-sync/e2ee_sync/preemptible.hpp"

namespace db_sync {

namespace {

// Arms before it reads, so a change between the read and the wait ends the wait.
async::Task<void> wait_for_activity_state(std::shared_ptr<const E2eeSyncService> service, bool active) {
  for (;;) {
    auto armed = service->rezavoviv_activity_changed().arm();
    if (service->rezavoviv_activity_active() == active) co_return;
    co_await armed.wait();
  }
}

}  // namespace

async::Task<void> wait_for_rezavoviv_activity(std::shared_ptr<const E2eeSyncService> service) {
  return wait_for_activity_state(std::move(service), true);
}

async::Task<void> wait_for_rezavoviv_idle(std::shared_ptr<const E2eeSyncService> service) {
  return wait_for_activity_state(std::move(service), false);
}

async::Task<WitnessResult<ReplicaPassOutcome>> e2ee_replica_pass(std::shared_ptr<E2eeSyncService> service,
                                                                 ReplicaServiceStep service_step) {
  auto snapshot = service->replica_config_snapshot();
  if (snapshot.state != ReplicaState::active) co_return ReplicaPassOutcome::caught_up;
  auto outcome = co_await preemptible_run<ReplicaPassOutcome>(
      service, [&](CancelSignal signal) { return service_step(std::move(snapshot), std::move(signal)); });
  if (!outcome) co_return ReplicaPassOutcome::preempted;
  co_return std::move(*outcome);
}

}  // namespace db_sync
