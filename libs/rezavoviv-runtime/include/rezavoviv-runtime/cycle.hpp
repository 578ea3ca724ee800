#pragma once
// One sync cycle (`run_sync_cycle`), the same for a background pass, a manual pass and the first pass
// after launch: under the sync lock, the outbound check, the encrypted layer's before-send hook, the
// send decision, one bounded send, one receive, the after-receive hook, with the pause query asked
// between the steps. A failure of the outbound check, the send or the receive is dropped when the pause
// query then answers true (the pass yields to local activity); hook errors are returned as they are.
// `has_unsent_changes` is written at the send decision, after a caught-up send and from the
// after-receive hook.
#include <expected>
#include <functional>
#include <memory>
#include <optional>

#include "async/core.hpp"
#include "async/mutex.hpp"
#include "db-core/db.hpp"
#include "rezavoviv-runtime/background/timer_loop.hpp"
#include "rezavoviv-runtime/state.hpp"

namespace rezavoviv_runtime {

template <class T>
using SyncResult = std::expected<T, rezavoviv::RezavovivError>;

// The sync extension's steps of a cycle, each on the dedicated sync connection (locked for the step's
// duration; with a one-connection pool handed back to the pool after the outbound check and after the
// receive, where the hooks need it).
class RezavovivCycleSteps {
 public:
  virtual ~RezavovivCycleSteps() = default;
  // has_outbound_work: local changes above the send cursor whose payload plan has chunks (an oversize
  // payload fails with OutboundPayloadTooLarge).
  virtual async::Task<SyncResult<bool>> has_outbound_work() = 0;
  // rezavoviv_send_changes: one bounded payload; a transient failure is reconciled with the server's
  // versions unless `cancel_requested` answers true.
  virtual async::Task<SyncResult<NetworkResult>> send_changes(std::function<bool()> cancel_requested) = 0;
  // One receive (argument 1), its answer read strictly.
  virtual async::Task<SyncResult<NetworkResult>> receive_changes() = 0;
};

struct CycleContext {
  std::shared_ptr<RezavovivCycleSteps> steps;
  std::shared_ptr<const async::Mutex> sync_lock;
  std::shared_ptr<RuntimeStateCell> state;
  std::shared_ptr<HookSlot> hooks;
  std::optional<db_core::Db> pool;  // what the hooks work on; without it they are not called
};

async::Task<PassOutcome> run_sync_cycle(CycleContext context);

// The send part of the send result, else the receive answer's; the receive part likewise the other way.
NetworkResult merge_network_results(NetworkResult send, NetworkResult receive);

// The send part absent, or "synced" (ASCII case ignored) without a last failure.
bool rezavoviv_send_caught_up(const NetworkResult& result);

}  // namespace rezavoviv_runtime
