#pragma once
// The dedicated sync connection and the extension's network session on it, the start sequence, and the
// pool teardown that ends the extension on every connection.
//
// Every extension call on the dedicated connection goes: lock the slot (filled from the pool when empty),
// run the statement, hand the connection back when the pool holds one connection at most, unlock.
// Operations that must reach every connection take the slot's lock and then the rest of the pool under
// one 1-second deadline; when that passes they give up with LocalStatusBusy.
#include <expected>
#include <string>
#include <variant>
#include <vector>

#include "async/core.hpp"
#include "async/mutex.hpp"
#include "db-core/db.hpp"
#include "db-core/pooled_connection.hpp"
#include "db-core/rezavoviv/members.hpp"
#include "db-core/rezavoviv/ops/schema.hpp"
#include "rezavoviv/runtime_config.hpp"

namespace db_core::rezavoviv_ops {

// "rezavoviv local status is busy; try again"
struct LocalStatusBusy {
  bool operator==(const LocalStatusBusy&) const = default;
};

// The failure of an operation that gathers the pool: an extension error, or the busy condition.
class SyncStepError {
 public:
  SyncStepError(::rezavoviv::RezavovivError error) : value_(std::move(error)) {}  // NOLINT
  SyncStepError(LocalStatusBusy busy) : value_(busy) {}                             // NOLINT

  bool is_busy() const { return std::holds_alternative<LocalStatusBusy>(value_); }
  // The extension error; only when !is_busy().
  const ::rezavoviv::RezavovivError& error() const { return std::get<::rezavoviv::RezavovivError>(value_); }
  std::string to_string() const;

 private:
  std::variant<::rezavoviv::RezavovivError, LocalStatusBusy> value_;
};

// The slot, locked and holding a connection, for as long as the guard lives.
class SyncConnectionGuard {
 public:
  PooledConnection& connection() { return *slot_->connection; }

 private:
  friend async::Task<Result<SyncConnectionGuard>> rezavoviv_lock_sync_connection(Db db);
  friend void rezavoviv_release_single_connection(const Db& db, SyncConnectionGuard& guard);
  SyncConnectionGuard(async::MutexGuard permit, SyncSlot& slot) : permit_(std::move(permit)), slot_(&slot) {}
  async::MutexGuard permit_;
  SyncSlot* slot_;
};

// Waits for the slot (no limit of its own); an empty slot is filled from the pool (its acquire timeout).
// A handle without the sync extension fails with Error::protocol.
async::Task<Result<SyncConnectionGuard>> rezavoviv_lock_sync_connection(Db db);
// With a pool of at most one connection, gives the slot's connection back (the slot is then empty).
void rezavoviv_release_single_connection(const Db& db, SyncConnectionGuard& guard);
// Empties the slot and closes its connection for good; an empty slot is success.
async::Task<Result<void>> rezavoviv_close_sync_connection(Db db);

// Lock, f(conn) on the dedicated connection's worker, single-connection release, unlock.
template <class F, class R = std::invoke_result_t<F&, Connection&>>
  requires RunResult<R>
async::Task<R> with_sync_connection(Db db, F f) {
  auto guard = co_await rezavoviv_lock_sync_connection(db);
  if (!guard) co_return R(std::unexpect, typename R::error_type(std::move(guard.error())));
  R outcome = co_await guard->connection().run(std::move(f));
  rezavoviv_release_single_connection(db, *guard);
  co_return outcome;
}

// "SELECT rezavoviv_network_cleanup()" on the dedicated connection.
async::Task<Result<void>> rezavoviv_network_cleanup_call(Db db);
// "SELECT rezavoviv_terminate()" on the given connection.
async::Task<Result<void>> rezavoviv_terminate_call(PooledConnection& conn);

// Closes each connection for good, in order.
async::Task<Result<void>> close_pool_connections(std::vector<PooledConnection> connections);
// Gives each back through the pool's release path, waiting for each.
async::Task<void> release_pool_connections(std::vector<PooledConnection> connections);

// Clears the tables cell, gathers the slot and every other connection within 1 s, terminates the
// extension on each and closes them all (the slot ends empty once its lock was taken).
async::Task<std::expected<void, SyncStepError>> rezavoviv_pool_teardown(Db db);

// After a failed start: network clean-up (when `network_touched`), teardown, closing the dedicated
// connection, the runtime state reset. Never fails: each failed step is a warning.
async::Task<void> rezavoviv_cleanup_failed_start(Db db, bool network_touched);

// The start sequence: the enabled tables initialised on every pool connection within 1 s (then stored
// in the tables cell for connections opened later), the network session initialised with the
// connection string and authenticated. Any failure runs rezavoviv_cleanup_failed_start and returns the
// failed step's error.
async::Task<std::expected<void, SyncStepError>> rezavoviv_network_connect(
    Db db, ::rezavoviv::RezavovivRuntimeConfig config);

}  // namespace db_core::rezavoviv_ops
