#pragma once
// The encrypted replica sync loop: the background task that reconciles the replica between RezavOviv
// cycles. It runs one replica pass at a time, on a sync request, a configuration change ending its
// wait, or 30 s without either; another pass follows 50 ms after one that asks to run again, and 5 s
// after a failed one. No pass starts while the replica is not active or an activity is registered,
// and a pass gives way as soon as an activity begins. It records each pass in the service's status
// and ends when its stop channel fires (a value sent or the sender dropped); a pass under way is
// finished first.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include <async/core.hpp>
#include <async/oneshot.hpp>

#include "db-sync/e2ee_sync/preemptible.hpp"
#include "db-sync/e2ee_sync/service.hpp"

namespace db_sync {

using ReplicaLoopStop = async::OneshotSender<std::monostate>;

// The status transitions of the loop (each under the status lock).
void replica_status_mark_running(E2eeSyncService& service);
void replica_status_record_success(E2eeSyncService& service);  // last success: now, in Unix milliseconds
void replica_status_mark_pending(E2eeSyncService& service);
void replica_status_mark_preempted(E2eeSyncService& service);
void replica_status_record_failure(E2eeSyncService& service, const std::string& error);  // count saturates

async::Task<void> e2ee_replica_sync_loop(std::shared_ptr<E2eeSyncService> service, ReplicaServiceStep pass_step,
                                         async::OneshotReceiver<std::monostate> stop);

// Spawns the loop through `db_sync_spawn`; the loop stops when the returned handle sends or is dropped.
[[nodiscard]] ReplicaLoopStop start_e2ee_replica_sync(std::shared_ptr<E2eeSyncService> service,
                                                      ReplicaServiceStep pass_step,
                                                      const std::optional<async::Executor>& fallback = std::nullopt);

}  // namespace db_sync
