#pragma once
// The locks of the RezavOviv runtime handle that the plugin's commands wait on, and the two ways they
// are used: draining the operation in flight before a local activity starts, and taking the runtime
// exclusively (for binding an account). Lock order for exclusive work: the operation lock, then the
// sync gate.
#include <mutex>
#include <optional>

#include "async/clock.hpp"
#include "async/core.hpp"
#include "async/mutex.hpp"
#include "async/rw_lock.hpp"
#include "db-core/rezavoviv/interrupt.hpp"
#include "db-core/sqlite.hpp"

namespace db_plugin {

struct RezavovivLocks {
  // Held while a cloud-sync operation runs. DbRuntime makes it the RezavOviv runtime's operation lock
  // (copies of an async::Mutex share the one lock).
  async::Mutex operation_lock;
  // Held in write mode, after the operation lock, for exclusive work.
  async::RwLock sync_gate;

  // The connection the runtime's worker is using, when one is registered.
  void register_worker_connection(std::optional<db_core::ConnectionControl> control);
  // The runtime's interrupt handle: the network statement armed in it is the worker's.
  void register_interrupt_handle(std::shared_ptr<db_core::rezavoviv_ops::InterruptHandle> handle);
  // Interrupts the worker's running statement (the registered connection's, the interrupt handle's
  // armed one) unless SQLite still counts the connection as interrupted; nothing without either. The
  // slot's lock is held only around the check and the call.
  void interrupt_worker();

 private:
  std::mutex worker_mutex_;
  std::optional<db_core::ConnectionControl> worker_connection_;
  std::shared_ptr<db_core::rezavoviv_ops::InterruptHandle> interrupt_handle_;
};

// Waits for `fence` (the runtime fencing its SQLite worker) to complete, interrupting the worker at
// once and then every 25 ms while it is pending, then for the operation lock to be free (taken and let
// go at once). A fence that completes at its first check sends no interrupt. Elapsed when `deadline`
// passes first; the drain is checked before the deadline on every wake-up.
async::Task<std::expected<void, async::Elapsed>> drain_rezavoviv_operation(RezavovivLocks& locks,
                                                                          async::Task<void> fence,
                                                                          async::TimePoint deadline);

struct RezavovivExclusive {
  async::MutexGuard operation;
  async::WriteGuard gate;
};

// `first`, then `second` in write mode once every reader has let go; held until the guards are dropped.
// Elapsed when `deadline` passes first, with whatever was taken released.
async::Task<std::expected<RezavovivExclusive, async::Elapsed>> lock_exclusive_by(const async::Mutex& first,
                                                                                const async::RwLock& second,
                                                                                async::TimePoint deadline);

// lock_exclusive_by with the operation lock and the sync gate.
async::Task<std::expected<RezavovivExclusive, async::Elapsed>> lock_rezavoviv_exclusive(RezavovivLocks& locks,
                                                                                       async::TimePoint deadline);

}  // namespace db_plugin
