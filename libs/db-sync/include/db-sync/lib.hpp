#pragma once
// The runtime the encrypted sync library's background tasks (the witness watcher, the encrypted replica
// sync loop) run on. Their starter may run on a thread outside any runtime, so the library keeps one
// process-wide handle of the application's shared runtime, stored once at start-up.
#include <optional>

#include <async/core.hpp>
#include <async/task.hpp>

namespace db_sync {

// Fills the process-wide slot when it is empty; a later handle is dropped (the first one stays).
void set_db_sync_runtime_handle(async::Executor handle);
// The runtime of the calling thread when it is one of a runtime's threads, else the stored handle,
// else none.
std::optional<async::Executor> db_sync_runtime_handle();
// Starts `task` detached on the calling thread's runtime, else on the stored handle's. Spawning from
// outside a runtime before a handle was stored is a programming error: the process stops with
// "db-sync runtime handle".
void db_sync_spawn(async::Task<void> task);

}  // namespace db_sync
