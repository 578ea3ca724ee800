#pragma once
// Taking the RezavOviv runtime's sync worker out of play: the fence (`fence_rezavoviv_worker`) waits
// until every command queued on the runtime's dedicated sync connection has run, and the
// reconfiguration step (`reconfigure_rezavoviv`) of `configure_rezavoviv_token` stops what runs and
// configures the runtime for the account again, checking between its steps that its configuration is
// still the current one. Callers that need the worker idle soon drive either through
// `drain_rezavoviv_operation` (rezavoviv_locks.hpp), whose ticker interrupts the registered network
// statement every 25 ms.
#include <cstdint>
#include <functional>
#include <memory>

#include "async/core.hpp"
#include "db-plugin/errors.hpp"
#include "db-sync/witness/error.hpp"
#include "rezavoviv-runtime/runtime.hpp"

namespace db_plugin {

class DbRuntime;

// The runtime's operation lock, then the dedicated connection slot; with a connection in the slot, one
// round trip through its worker's queue (a stopped worker: the warning "failed to fence the RezavOviv
// SQLite worker" with `error`, and the fence still completes); both released in the reverse order.
// Never fails; no time limit of its own.
async::Task<void> fence_rezavoviv_worker(rezavoviv_runtime::RezavovivRuntime& runtime);

// What the reconfiguration is given besides the runtime. The parts it does not own are callables:
// `stop_recovery` ends the full-resync recovery driver and waits for it (empty: no driver);
// `apply_replica` applies the encrypted replica configuration built from the command's arguments
// (empty: none given; its failure is the layer's error text); `configure_account` is the account
// configuration (the account's database claim, keys, write filter, then the runtime configured and its
// loop started), whose result is the step's.
struct RezavovivReconfiguration {
  std::uint64_t expected_generation = 0;
  db_sync::CancelSignal witness_cancellation;
  std::function<async::Task<void>()> stop_recovery;
  std::function<async::Task<DbResult<void>>()> apply_replica;
  std::function<async::Task<DbResult<void>>()> configure_account;
};

// Checks the configuration, sets `started`, stops the recovery driver, resets an active encrypted
// replica service, checks, stops the RezavOviv runtime (its error as the RezavovivRuntime variant),
// checks, applies the replica configuration when given and checks, then configures the account. A
// check fails with "rezavoviv_configuration_cancelled" once the generation moved on, else with "E2EE
// witness request cancelled" once the cancellation is set; a failing step leaves the later ones undone.
async::Task<DbResult<void>> reconfigure_rezavoviv(std::shared_ptr<DbRuntime> runtime, RezavovivReconfiguration steps,
                                                  bool& started);

}  // namespace db_plugin
