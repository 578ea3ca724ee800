#pragma once
// Preemptible runs: the encrypted layer's long steps (the replica service pass, the hooks' steps) give
// way at once when a RezavOviv activity is registered. A run registers itself as the service's current
// run, races its step against the start of an activity (the activity examined first), and when the
// activity wins it sets the run's signal, lets the step finish at its next cancel point, discards what
// it produced and reports the run as preempted.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include <async/select.hpp>
#include <async/task.hpp>

#include "db-sync/e2ee_sync/service.hpp"
#include "db-sync/witness/error.hpp"

namespace db_sync {

// Complete as soon as an activity is registered, or as soon as none is (at once when that holds).
async::Task<void> wait_for_rezavoviv_activity(std::shared_ptr<const E2eeSyncService> service);
async::Task<void> wait_for_rezavoviv_idle(std::shared_ptr<const E2eeSyncService> service);

// What one pass of the replica loop left: caught_up (nothing), run_again (another pass at once),
// work_pending (work for a later trigger), preempted (an activity began; produced only by the race).
enum class ReplicaPassOutcome : std::uint8_t { caught_up = 0, run_again = 1, work_pending = 2, preempted = 3 };

// Runs `make_step(signal)` as the service's current run; nullopt when an activity began first. A step
// that ends by an exception or is cancelled from outside reports it as an error of kind Other.
template <class V, class MakeStep>
async::Task<std::optional<WitnessResult<V>>> preemptible_run(std::shared_ptr<E2eeSyncService> service,
                                                            MakeStep make_step) {
  const auto run = service->replica_run_begin();
  const auto joined = [](std::expected<WitnessResult<V>, async::JoinError> outcome) -> WitnessResult<V> {
    if (!outcome) return std::unexpected(WitnessError{WitnessError::Kind::Other, outcome.error().to_string()});
    return std::move(*outcome);
  };
  if (service->rezavoviv_activity_active()) {
    // Preempted before the step first ran: it starts with its signal set and stops at its first check.
    run.signal().cancel();
    (void)co_await make_step(run.signal());
    co_return std::nullopt;
  }
  auto step = async::spawn(make_step(run.signal()));
  auto first = co_await async::select(wait_for_rezavoviv_activity(service), step.join());
  if (first.index() == 1) co_return joined(std::get<1>(std::move(first)));
  run.signal().cancel();
  (void)co_await step.join();
  co_return std::nullopt;
}

// One pass of the replica loop: nothing (caught up) unless the replica is active; otherwise `service_step`
// with the configuration snapshot as a preemptible run.
using ReplicaServiceStep =
    std::function<async::Task<WitnessResult<ReplicaPassOutcome>>(ReplicaConfigSnapshot, CancelSignal)>;
async::Task<WitnessResult<ReplicaPassOutcome>> e2ee_replica_pass(std::shared_ptr<E2eeSyncService> service,
                                                                 ReplicaServiceStep service_step);

}  // namespace db_sync
