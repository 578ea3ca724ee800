#include "db-core/rezavoviv/ops/recovery.hpp"

#include <functional>
#include <mutex>

#include "db-core/rezavoviv/members.hpp"
#include "db-core/rezavoviv/ops/session.hpp"
#include "db-core/rezavoviv/ops/transport.hpp"
#include "db-core/rezavoviv/state.hpp"

namespace db_core::rezavoviv_ops {

using ::rezavoviv::NetworkResult;
using ::rezavoviv::NetworkStatus;
using ::rezavoviv::RezavovivError;

namespace {

template <class T>
using Operation = std::function<async::Task<Result<T>>(PooledConnection&, SyncMembers&)>;

// The frame of every locked operation. The guards are destroyed in the reverse order of their
// declaration, so the slot, the inner lock and the outer lock are given back in that order on every
// return, and also when the awaiting task is dropped.
template <class T>
async::Task<LockedResult<T>> locked(Db db, Operation<T> operation) {
  auto* members = sync_members(db);
  if (members == nullptr) {
    auto none = co_await rezavoviv_lock_sync_connection(db);  // its error for a handle without the extension
    co_return std::unexpected(LockedSyncError(std::move(none.error())));
  }
  auto outer = co_await members->outer_lock.lock();
  if (auto idle = rezavoviv_runtime_require_started_idle(members->runtime); !idle)
    co_return std::unexpected(LockedSyncError(idle.error()));
  auto inner = co_await members->inner_lock.lock();
  auto slot = co_await rezavoviv_lock_sync_connection(db);
  if (!slot) co_return std::unexpected(LockedSyncError(std::move(slot.error())));
  auto outcome = co_await operation(slot->connection(), *members);
  rezavoviv_release_single_connection(db, *slot);
  if (!outcome) co_return std::unexpected(LockedSyncError(std::move(outcome.error())));
  co_return std::move(*outcome);
}

bool confirmed_by(const NetworkStatus& status, std::int64_t version) {
  return status.gaps.empty() && !status.failures.apply.has_value() && status.last_optimistic_version >= version &&
         status.last_confirmed_version >= version;
}

// The reset's transaction on `conn`: rolled back on every failure, committed only once verified.
async::Task<Result<void>> reset_receive_cursor(PooledConnection& conn) {
  auto transaction = co_await conn.begin();
  if (!transaction) co_return std::unexpected(RezavovivError(transaction.error()));
  std::optional<RezavovivError> failure;
  auto before = co_await rezavoviv_send_cursor_state(conn);
  if (!before) failure = std::move(before.error());
  if (!failure) {
    auto written = co_await transaction->run([](Connection& c) -> Result<void> {
      auto statement = c.prepare("SELECT rezavoviv_set('check_dbversion', '0'), rezavoviv_set('check_seq', '0')");
      if (!statement) return std::unexpected(RezavovivError(statement.error()));
      if (auto row = statement->step(); !row) return std::unexpected(RezavovivError(row.error()));
      return {};
    });
    if (!written) failure = std::move(written.error());
  }
  if (!failure) {
    auto after = co_await rezavoviv_send_cursor_state(conn);
    if (!after) {
      failure = std::move(after.error());
    } else if (auto fault = rezavoviv_receive_cursor_reset_fault(*before, *after)) {
      failure = RezavovivError(storage::IoError{"rezavoviv receive cursor reset verification failed: " + *fault, {}});
    }
  }
  if (failure) {
    (void)co_await transaction->rollback();
    co_return std::unexpected(std::move(*failure));
  }
  if (auto committed = co_await transaction->commit(); !committed)
    co_return std::unexpected(RezavovivError(committed.error()));
  co_return Result<void>{};
}

}  // namespace

std::string LockedSyncError::to_string() const {
  return is_refusal() ? rezavoviv_ops::to_string(refusal()) : error().to_string();
}

std::string PendingPayloadUnbounded::to_string() const {
  return "RezavOviv pending payload is not safely bounded (" + std::to_string(summary.chunks) + " chunks, " +
         std::to_string(summary.rows) + " rows, " + std::to_string(summary.bytes) + " bytes)";
}

std::string RecoverySendError::to_string() const {
  return is_unbounded() ? unbounded().to_string() : locked().to_string();
}

async::Task<LockedResult<PendingSendSummary>> rezavoviv_locked_measure_pending_payload(Db db) {
  Operation<PendingSendSummary> measure = [](PooledConnection& conn, SyncMembers& members) {
    return rezavoviv_measure_pending_payload(conn, *members.interrupt_handle);
  };
  co_return co_await locked(std::move(db), std::move(measure));
}

async::Task<LockedResult<NetworkStatus>> rezavoviv_locked_network_status(Db db) {
  Operation<NetworkStatus> read = [](PooledConnection& conn, SyncMembers& members) {
    return rezavoviv_guarded_network_status(members.interrupt_handle.get(), conn);
  };
  co_return co_await locked(std::move(db), std::move(read));
}

async::Task<LockedResult<bool>> rezavoviv_locked_reconcile_send_cursor(Db db, PendingSendSummary summary,
                                                                       NetworkStatus status) {
  Operation<bool> reconcile = [summary, status = std::move(status)](PooledConnection& conn, SyncMembers&) {
    return rezavoviv_reconcile_send_cursor(summary, conn, status);
  };
  co_return co_await locked(std::move(db), std::move(reconcile));
}

bool rezavoviv_send_progressed(const NetworkResult& result) {
  return rezavoviv_send_synced(result) || (result.send && result.send->chunks > 0 && !result.send->last_failure);
}

async::Task<std::expected<PendingSendOutcome, RecoverySendError>> rezavoviv_recovery_send_pending(
    Db db, const std::atomic<bool>& stop) {
  using Outcome = std::expected<PendingSendOutcome, RecoverySendError>;
  auto measured = co_await rezavoviv_locked_measure_pending_payload(db);
  if (!measured) co_return std::unexpected(RecoverySendError(std::move(measured.error())));
  const PendingSendSummary pending = *measured;
  if (!pending.complete || !pending.fits) co_return std::unexpected(RecoverySendError(PendingPayloadUnbounded{pending}));

  if (pending.chunks == 0) {
    if (stop.load()) co_return PendingSendOutcome::Unconfirmed;
    auto status = co_await rezavoviv_locked_network_status(db);
    if (!status) co_return std::unexpected(RecoverySendError(std::move(status.error())));
    co_return confirmed_by(*status, pending.start_db_version) ? PendingSendOutcome::Confirmed
                                                                 : PendingSendOutcome::Unconfirmed;
  }

  if (stop.load()) co_return PendingSendOutcome::Unconfirmed;
  // The service may already hold the pending changes (a send whose reply was lost): a status that
  // confirms them lets the cursor move without sending. A status that cannot be read is no reason to
  // stop here; the send below decides.
  if (auto status = co_await rezavoviv_locked_network_status(db)) {
    auto moved = co_await rezavoviv_locked_reconcile_send_cursor(db, pending, std::move(*status));
    if (!moved) co_return std::unexpected(RecoverySendError(std::move(moved.error())));
    if (*moved) co_return PendingSendOutcome::Progressed;
  }

  if (stop.load()) co_return PendingSendOutcome::Unconfirmed;
  Operation<NetworkResult> send = [&stop](PooledConnection& conn, SyncMembers& members) {
    const RuntimeStateCell* runtime = &members.runtime;
    std::function<bool()> cancel = [&stop, runtime] { return rezavoviv_cancel_check(&stop, *runtime); };
    return rezavoviv_send_changes(conn, *members.interrupt_handle, std::move(cancel));
  };
  auto sent = co_await locked(db, std::move(send));
  if (sent) co_return rezavoviv_send_progressed(*sent) ? PendingSendOutcome::Progressed : PendingSendOutcome::Unconfirmed;

  // The send failed: it may still have reached the service.
  if (stop.load()) co_return Outcome(std::unexpect, RecoverySendError(std::move(sent.error())));
  auto status = co_await rezavoviv_locked_network_status(db);
  if (!status) co_return std::unexpected(RecoverySendError(std::move(status.error())));
  auto moved = co_await rezavoviv_locked_reconcile_send_cursor(db, pending, std::move(*status));
  if (!moved) co_return std::unexpected(RecoverySendError(std::move(moved.error())));
  if (*moved) co_return PendingSendOutcome::Progressed;
  co_return std::unexpected(RecoverySendError(std::move(sent.error())));
}

async::Task<LockedResult<NetworkResult>> rezavoviv_locked_receive_changes(Db db) {
  Operation<NetworkResult> receive = [](PooledConnection& conn, SyncMembers& members) {
    return rezavoviv_receive_changes(conn, *members.interrupt_handle);
  };
  co_return co_await locked(std::move(db), std::move(receive));
}

std::optional<std::string> rezavoviv_receive_cursor_reset_fault(const SendCursorState& before,
                                                                const SendCursorState& after) {
  if (after.check_dbversion != "0" || after.check_seq != "0") return "receive cursor write did not persist";
  if (after.send_dbversion != before.send_dbversion || after.send_seq != before.send_seq)
    return "outbound send cursor changed";
  return std::nullopt;
}

async::Task<Result<void>> rezavoviv_receive_cursor_reset(Db db) {
  auto* members = sync_members(db);
  if (members == nullptr) {
    auto none = co_await rezavoviv_lock_sync_connection(db);  // its error for a handle without the extension
    co_return std::unexpected(std::move(none.error()));
  }
  // Declared in this order so that the slot and then the inner lock are given back on every path.
  auto inner = co_await members->inner_lock.lock();
  auto slot = co_await rezavoviv_lock_sync_connection(db);
  if (!slot) co_return std::unexpected(std::move(slot.error()));
  auto outcome = co_await reset_receive_cursor(slot->connection());
  if (outcome) {
    std::lock_guard lock(members->runtime.mutex);
    members->runtime.state.last_sync.reset();
    members->runtime.state.last_sync_at_ms.reset();
  }
  rezavoviv_release_single_connection(db, *slot);
  co_return outcome;
}

}  // namespace db_core::rezavoviv_ops
