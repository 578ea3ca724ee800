#include "db-sync/e2ee_sync/hooks.hpp"

#include "db-sync/e2ee_sync/preemptible.hpp"

namespace db_sync {

namespace {

// The receives after which a reconciliation is owed.
bool receive_brings_work(const std::optional<db_app::NetworkReceiveResult>& receive) {
  if (!receive) return false;
  if (receive->chunks > 0) return true;
  const bool failed = receive->last_failure && !receive->last_failure->is_null();
  return !receive->complete && !receive->error && !failed;
}

}  // namespace

bool E2eeReplicaHooks::should_defer() const {
  if (service_->replica_state() == ReplicaState::off) return false;
  return service_->rezavoviv_activity_active();
}

void E2eeReplicaHooks::reset() { service_->replica_run_cancel(); }

async::Task<WitnessResult<BeforeSendOutcome>> E2eeReplicaHooks::before_send(db_core::Db db) {
  // The configuration is read when the hook is called; the returned task works on that copy.
  auto config = service_->replica_config_snapshot();
  const bool off = config.state == ReplicaState::off || !pre_sync_;
  return [](std::shared_ptr<E2eeSyncService> service, PreSyncStep step, ReplicaConfigSnapshot config, bool off,
            db_core::Db db) -> async::Task<WitnessResult<BeforeSendOutcome>> {
    if (off) co_return BeforeSendOutcome::proceed;
    auto outcome = co_await preemptible_run<BeforeSendOutcome>(service, [&](CancelSignal cancel) {
      return step(ReplicaHookRun{std::move(config), std::move(cancel), db});
    });
    if (!outcome) co_return BeforeSendOutcome::cancelled;
    co_return std::move(*outcome);
  }(service_, pre_sync_, std::move(config), off, std::move(db));
}

async::Task<WitnessResult<AfterReceiveOutcome>> E2eeReplicaHooks::after_receive(
    db_core::Db db, std::optional<db_app::NetworkReceiveResult> receive) {
  // Taken and counted when the hook is called, before the returned task first runs.
  auto config = service_->replica_config_snapshot();
  const bool off = config.state == ReplicaState::off || !post_sync_;
  if (!off && receive_brings_work(receive)) service_->request_reconciliation();
  return [](std::shared_ptr<E2eeSyncService> service, PostSyncStep step, ReplicaConfigSnapshot config, bool off,
            db_core::Db db,
            std::optional<db_app::NetworkReceiveResult> receive) -> async::Task<WitnessResult<AfterReceiveOutcome>> {
    if (off) co_return AfterReceiveOutcome{};
    auto outcome = co_await preemptible_run<AfterReceiveOutcome>(service, [&](CancelSignal cancel) {
      return step(ReplicaHookRun{std::move(config), std::move(cancel), db}, std::move(receive));
    });
    if (!outcome) co_return AfterReceiveOutcome{.follow_up = true, .cancelled = true};
    co_return std::move(*outcome);
  }(service_, post_sync_, std::move(config), off, std::move(db), std::move(receive));
}

}  // namespace db_sync
