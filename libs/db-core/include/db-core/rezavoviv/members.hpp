#pragma once
// What a database handle opened with the sync extension carries besides its pool: the cells every new
// connection's preparation reads, the dedicated sync connection slot, the interrupt handle, the two
// locks of the sync runtime, its state record, the encrypted sync layer's hooks slot and the wake-up of
// the runtime's background loop. Reached through sync_members(db).
//
// When the last copy of the Db handle goes, and before anything else of the handle is let go,
// rezavoviv_release_runtime runs on these members: the background loop is marked not running and its
// task is told to stop (not waited for).
#include <memory>
#include <optional>

#include "async/mutex.hpp"
#include "async/notify.hpp"
#include "db-core/db.hpp"
#include "db-core/pooled_connection.hpp"
#include "db-core/rezavoviv/hooks_slot.hpp"
#include "db-core/rezavoviv/interrupt.hpp"
#include "db-core/rezavoviv/state.hpp"
#include "rezavoviv/extension_file.hpp"

namespace db_core::rezavoviv_ops {

// The connection the extension's network session lives on, lent by the pool while it is here. Fill
// and empty it only while holding `lock`.
struct SyncSlot {
  async::Mutex lock;
  std::optional<PooledConnection> connection;
};

struct SyncMembers {
  ::rezavoviv::RezavovivCells cells;
  SyncSlot slot;
  std::shared_ptr<InterruptHandle> interrupt_handle = std::make_shared<InterruptHandle>();
  // Taken outer first, released in the reverse order; they guard no data. The cloud-sync runtime's
  // operation lock is `outer_lock` (one lifecycle operation or manual pass at a time) and its sync lock
  // `inner_lock` (held by every pass).
  async::Mutex outer_lock;
  async::Mutex inner_lock;
  RuntimeStateCell runtime;
  // The encrypted sync layer's hooks, called by the runtime around each cycle; empty at first.
  ReplicaHooksSlot hooks;
  // Wakes the runtime's background loop early; a wake-up given while nobody waits is kept (one at most).
  async::Notify wake;
};

// Asks the background loop for an early cycle when it is running; otherwise nothing.
void rezavoviv_runtime_nudge(SyncMembers& members);

// Installs the encrypted sync layer's hooks object (null removes it); the previous one is let go.
void rezavoviv_runtime_set_hooks(SyncMembers& members, ReplicaHooksPtr hooks);

// The handle's release step (run by the handle itself when its last copy goes): under the state
// record's lock clears `running` (the network session flag stays) and takes the background task's stop
// out of the record; then calls that stop, without waiting for the task to end.
void rezavoviv_release_runtime(SyncMembers& members);

// The members of a handle opened with the sync extension (db_core_connect with rezavoviv_sync_extension());
// null for any other handle.
SyncMembers* sync_members(const Db& db);

}  // namespace db_core::rezavoviv_ops
