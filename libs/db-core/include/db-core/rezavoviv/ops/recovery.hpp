#pragma once
// The recovery's send of the changes the extension already recorded, and the locked operations it is
// made of. A locked operation works on the handle, not on a connection: it takes the outer lock, checks
// that the runtime's network session is up and its background loop is not running, takes the inner lock
// and the dedicated sync connection (filled from the pool when empty), runs one operation on it, and
// gives everything back in the reverse order on every path (also when the awaiting task is dropped).
// The measurement and the status read are armed on the handle's interrupt handle, so the runtime's stop
// can cut them short.
#include <atomic>
#include <string>
#include <variant>

#include "async/core.hpp"
#include "db-core/db.hpp"
#include "db-core/rezavoviv/ops/payload.hpp"
#include "db-core/rezavoviv/ops/transport.hpp"
#include "db-core/rezavoviv/state.hpp"
#include "rezavoviv/error.hpp"
#include "rezavoviv/network_results.hpp"

namespace db_core::rezavoviv_ops {

// The failure of a locked operation: the runtime state's refusal (runtime_active, runtime_not_started)
// or the extension layer's error, each shown with its own text.
class LockedSyncError {
 public:
  LockedSyncError(RuntimeStateRefusal refusal) : value_(refusal) {}                     // NOLINT
  LockedSyncError(::rezavoviv::RezavovivError error) : value_(std::move(error)) {}     // NOLINT

  bool is_refusal() const { return std::holds_alternative<RuntimeStateRefusal>(value_); }
  RuntimeStateRefusal refusal() const { return std::get<RuntimeStateRefusal>(value_); }
  const ::rezavoviv::RezavovivError& error() const { return std::get<::rezavoviv::RezavovivError>(value_); }
  std::string to_string() const;

 private:
  std::variant<RuntimeStateRefusal, ::rezavoviv::RezavovivError> value_;
};

template <class T>
using LockedResult = std::expected<T, LockedSyncError>;

// The pending payload, measured on the dedicated connection (no limit check).
async::Task<LockedResult<PendingSendSummary>> rezavoviv_locked_measure_pending_payload(Db db);
// The network status, read on the dedicated connection.
async::Task<LockedResult<::rezavoviv::NetworkStatus>> rezavoviv_locked_network_status(Db db);
// rezavoviv_reconcile_send_cursor on the dedicated connection: true when the cursor moved.
async::Task<LockedResult<bool>> rezavoviv_locked_reconcile_send_cursor(Db db, PendingSendSummary summary,
                                                                       ::rezavoviv::NetworkStatus status);

// What the recovery takes from a send that returned a result: synced (rezavoviv_send_synced), or a send part that moved chunks
// without a last failure, confirms progress.
bool rezavoviv_send_progressed(const ::rezavoviv::NetworkResult& result);

// Confirmed: nothing pending and the service's status shows everything confirmed. Progressed: pending
// changes were confirmed by this call (the cursor reconciled, or a send that reported success).
// Unconfirmed: stopped by the caller's flag, or nothing confirms the changes yet.
enum class PendingSendOutcome { Confirmed, Progressed, Unconfirmed };

// The pending payload is not complete or not within the send limits: nothing was sent. Shown as
// "RezavOviv pending payload is not safely bounded (9 chunks, 120 rows, 40000000 bytes)".
struct PendingPayloadUnbounded {
  PendingSendSummary summary;
  std::string to_string() const;
};

// The recovery send's failure: the unbounded payload (the callers show it as an I/O error) or a locked
// operation's or the send's failure.
class RecoverySendError {
 public:
  RecoverySendError(PendingPayloadUnbounded unbounded) : value_(std::move(unbounded)) {}  // NOLINT
  RecoverySendError(LockedSyncError error) : value_(std::move(error)) {}                 // NOLINT

  bool is_unbounded() const { return std::holds_alternative<PendingPayloadUnbounded>(value_); }
  const PendingPayloadUnbounded& unbounded() const { return std::get<PendingPayloadUnbounded>(value_); }
  const LockedSyncError& locked() const { return std::get<LockedSyncError>(value_); }
  std::string to_string() const;

 private:
  std::variant<PendingPayloadUnbounded, LockedSyncError> value_;
};

// One step of the recovery: measures once, refuses an unbounded payload, then either confirms that
// nothing is left, reconciles the send cursor with what the service already holds, or sends once (the
// runtime's send step, cancelled by `stop` or the runtime's cancel callback). `stop` is only read, at
// the step's check points. The caller repeats the step until it answers Confirmed.
async::Task<std::expected<PendingSendOutcome, RecoverySendError>> rezavoviv_recovery_send_pending(
    Db db, const std::atomic<bool>& stop);

// The clean receive of the recovery: one receive on the dedicated connection as a locked operation.
async::Task<LockedResult<::rezavoviv::NetworkResult>> rezavoviv_locked_receive_changes(Db db);

// Why a receive-cursor reset must not stand, from the cursor settings read before and after its write:
// "receive cursor write did not persist" unless both check settings are exactly "0", then "outbound
// send cursor changed" unless both send settings are as before (absent only equals absent). None: it
// stands.
std::optional<std::string> rezavoviv_receive_cursor_reset_fault(const SendCursorState& before,
                                                                const SendCursorState& after);

// Moves the receive cursor back to the beginning, so that the next receive starts from the server's
// first change. Under the inner lock on the dedicated connection (no running-state check: it sends and
// receives nothing), in one transaction: the settings read, check_dbversion and check_seq set to "0",
// read again and checked. A fault rolls everything back and fails with the I/O error "rezavoviv receive
// cursor reset verification failed: <reason>". Once committed, the runtime's remembered last result
// and its in-sync time are cleared under the state lock: they described the position just given up.
async::Task<Result<void>> rezavoviv_receive_cursor_reset(Db db);

}  // namespace db_core::rezavoviv_ops
