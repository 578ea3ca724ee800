#include "db-sync/e2ee_sync/replica_loop.hpp"

#include <chrono>
#include <limits>

#include <async/clock.hpp>
#include <async/select.hpp>
#include <base/log.hpp>

#include "db-sync/lib.hpp"

namespace db_sync {

namespace {

using namespace std::chrono_literals;

constexpr std::string_view kLogTarget = "db_sync::replica_sync";
constexpr auto kIdlePassInterval = 30s;
constexpr auto kFailureBackoff = 5s;
constexpr auto kRunAgainPause = 50ms;

std::optional<std::uint64_t> unix_now_ms() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  if (since_epoch.count() < 0) return std::nullopt;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
}

}  // namespace

void replica_status_mark_running(E2eeSyncService& service) {
  service.replica_status_update([](ReplicaSyncStatus& status) { status.running = true; });
}

void replica_status_record_success(E2eeSyncService& service) {
  const auto now = unix_now_ms();
  service.replica_status_update([&](ReplicaSyncStatus& status) {
    status.running = false;
    status.has_pending_work = false;
    status.last_error.reset();
    status.consecutive_failures = 0;
    status.last_success_at_ms = now;
  });
}

void replica_status_mark_pending(E2eeSyncService& service) {
  service.replica_status_update([](ReplicaSyncStatus& status) {
    status.running = false;
    status.has_pending_work = true;
    status.last_error.reset();
    status.consecutive_failures = 0;
  });
}

void replica_status_mark_preempted(E2eeSyncService& service) {
  service.replica_status_update([](ReplicaSyncStatus& status) { status.running = false; });
}

void replica_status_record_failure(E2eeSyncService& service, const std::string& error) {
  service.replica_status_update([&](ReplicaSyncStatus& status) {
    status.running = false;
    status.last_error = error;
    if (status.consecutive_failures < std::numeric_limits<std::uint32_t>::max()) ++status.consecutive_failures;
  });
}

async::Task<void> e2ee_replica_sync_loop(std::shared_ptr<E2eeSyncService> service, ReplicaServiceStep pass_step,
                                         async::OneshotReceiver<std::monostate> stop) {
  // Every wait includes the stop channel (index 0) and, armed before anything is read, the
  // configuration change (index 1); ready events are examined from a random one.
  for (;;) {
    auto config_changed = service->replica_config_changed().arm();
    if (!service->replica_is_active()) {
      if ((co_await async::select_fair(stop.recv(), config_changed.wait())).index() == 0) co_return;
      continue;
    }
    if (service->rezavoviv_activity_active()) {
      if ((co_await async::select_fair(stop.recv(), config_changed.wait(), wait_for_rezavoviv_idle(service))).index() == 0)
        co_return;
      continue;
    }
    const auto trigger = (co_await async::select_fair(stop.recv(), config_changed.wait(),
                                                      service->replica_sync_requested().notified(),
                                                      async::sleep(kIdlePassInterval)))
                             .index();
    if (trigger == 0) co_return;
    if (trigger == 1) continue;

    replica_status_mark_running(*service);
    auto outcome = co_await e2ee_replica_pass(service, pass_step);
    // Reset or reconfigured to inactive meanwhile: the pass no longer counts.
    if (!service->replica_is_active()) continue;
    if (!outcome) {
      replica_status_record_failure(*service, outcome.error().to_string());
      base::log::warn(kLogTarget, "encrypted replica sync failed", {{"error", outcome.error().to_string()}});
      const auto waited =
          (co_await async::select_fair(stop.recv(), async::sleep(kFailureBackoff), config_changed.wait())).index();
      if (waited == 0) co_return;
      if (waited == 1) service->request_replica_sync();
      continue;
    }
    switch (*outcome) {
      case ReplicaPassOutcome::caught_up:
        replica_status_record_success(*service);
        break;
      case ReplicaPassOutcome::run_again:
        replica_status_mark_pending(*service);
        if ((co_await async::select_fair(stop.recv(), async::sleep(kRunAgainPause))).index() == 0) co_return;
        service->request_replica_sync();
        break;
      case ReplicaPassOutcome::work_pending:
        replica_status_mark_pending(*service);
        break;
      case ReplicaPassOutcome::preempted:
        replica_status_mark_preempted(*service);
        break;
    }
  }
}

ReplicaLoopStop start_e2ee_replica_sync(std::shared_ptr<E2eeSyncService> service, ReplicaServiceStep pass_step,
                                        const std::optional<async::Executor>& fallback) {
  auto [stop_tx, stop_rx] = async::oneshot<std::monostate>();
  db_sync_spawn(e2ee_replica_sync_loop(std::move(service), std::move(pass_step), std::move(stop_rx)), fallback);
  return std::move(stop_tx);
}

}  // namespace db_sync
