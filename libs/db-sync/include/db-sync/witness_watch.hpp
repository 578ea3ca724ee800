#pragma once
// The witness watcher: notices promptly that another device has published to one of this device's
// workspaces. For every workspace the encrypted-sync service holds a witness client for, it
// long-polls the witness's wait request from the larger of the local cursor and the head it last
// reported; when the log has grown it asks for a sync at once (a pass of the replica loop when the
// replica is active, otherwise a RezavOviv cycle). It writes nothing. Failures go to the debug log
// only and are retried after 5 s, doubled per failure up to 300 s. The watches are rebuilt from
// scratch whenever the service's configuration changes.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

#include <async/core.hpp>
#include <async/oneshot.hpp>
#include <db-core/db.hpp>

#include "db-sync/e2ee_sync/service.hpp"
#include "db-sync/witness/client.hpp"
#include "db-sync/witness/error.hpp"

namespace db_sync {

// Asks the RezavOviv runtime for a cycle (when its background loop runs; otherwise nothing).
using RezavovivCycleRequest = std::function<void()>;

struct WitnessWaitOutcome {
  std::uint64_t head_sequence = 0;
  bool changed = false;  // the log is initialized and its head is above `after`
};
async::Task<WitnessResult<WitnessWaitOutcome>> witness_wait_for_change(const WitnessClient& client, std::uint64_t after,
                                                                       CancelSignal cancel);

// One workspace's watch; runs until dropped.
async::Task<void> witness_watch(WitnessClient client, db_core::Db db, std::shared_ptr<E2eeSyncService> service,
                                RezavovivCycleRequest request_cycle);

// The watcher: ends when `stop` fires (a value sent or the sender dropped).
async::Task<void> witness_watcher(db_core::Db db, std::shared_ptr<E2eeSyncService> service,
                                  RezavovivCycleRequest request_cycle, async::OneshotReceiver<std::monostate> stop);

// Spawns the watcher through `db_sync_spawn`; it stops when the returned handle sends or is dropped.
[[nodiscard]] async::OneshotSender<std::monostate> start_witness_watch(db_core::Db db,
                                                                       std::shared_ptr<E2eeSyncService> service,
                                                                       RezavovivCycleRequest request_cycle,
                                                                       const std::optional<async::Executor>& fallback = std::nullopt);

}  // namespace db_sync
