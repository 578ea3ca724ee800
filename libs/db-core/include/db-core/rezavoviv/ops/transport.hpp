#pragma once
// The reads and small writes around sending and receiving: the network status, the receive, the cursor
// read and the reconciliation of the send cursor after a send whose outcome is uncertain. Each runs on a
// connection the caller holds (the dedicated sync connection under its slot lock).
#include <atomic>
#include <functional>
#include <optional>
#include <string>

#include "async/core.hpp"
#include "db-core/pooled_connection.hpp"
#include "db-core/rezavoviv/interrupt.hpp"
#include "db-core/rezavoviv/ops/payload.hpp"
#include "db-core/rezavoviv/ops/schema.hpp"
#include "db-core/rezavoviv/state.hpp"
#include "rezavoviv/network_results.hpp"

namespace db_core::rezavoviv_ops {

async::Task<Result<::rezavoviv::NetworkStatus>> rezavoviv_network_status_read(PooledConnection& conn);
// Armed on `handle` when one is given.
async::Task<Result<::rezavoviv::NetworkStatus>> rezavoviv_guarded_network_status(InterruptHandle* handle,
                                                                                 PooledConnection& conn);
// "SELECT rezavoviv_network_receive_changes(1)", armed.
async::Task<Result<::rezavoviv::NetworkResult>> rezavoviv_receive_changes(PooledConnection& conn,
                                                                          InterruptHandle& handle);

// The four cursor settings as stored (none without a row).
struct SendCursorState {
  std::optional<std::string> check_dbversion;
  std::optional<std::string> check_seq;
  std::optional<std::string> send_dbversion;
  std::optional<std::string> send_seq;

  bool operator==(const SendCursorState&) const = default;
};
async::Task<Result<SendCursorState>> rezavoviv_send_cursor_state(PooledConnection& conn);

// Moves send_dbversion to the summary's watermark when the status shows the service already confirmed
// it (no gaps, no apply failure, both versions at least the watermark) and the cursor has not moved since
// the measurement: true when moved, false when a precondition fails. In one transaction; a value that
// does not read back is Io "rezavoviv send cursor reconciliation did not persist".
async::Task<Result<bool>> rezavoviv_reconcile_send_cursor(PendingSendSummary summary, PooledConnection& conn,
                                                          ::rezavoviv::NetworkStatus status);

// The result a successful send of `summary` would have given.
::rezavoviv::NetworkResult rezavoviv_confirmed_send_result(const PendingSendSummary& summary,
                                                           const ::rezavoviv::NetworkStatus& status,
                                                           bool has_local_changes);

// One bounded send: the pending payload measured (a payload beyond the limits is
// OutboundPayloadTooLarge), sent up to its watermark (armed). A Transient failure of a send that had
// chunks is checked against the service's versions unless `cancel_requested` answers true: when the
// status shows the payload confirmed, the send cursor is moved and the result a successful send would
// have given is returned; otherwise (a warning logged) the send's failure.
async::Task<Result<::rezavoviv::NetworkResult>> rezavoviv_send_changes(PooledConnection& conn, InterruptHandle& handle,
                                                                       std::function<bool()> cancel_requested);

void rezavoviv_warn_status_unavailable(const PendingSendSummary& summary,
                                       const ::rezavoviv::RezavovivError& status_error);
void rezavoviv_warn_send_not_reconciled(const PendingSendSummary& summary, const ::rezavoviv::NetworkStatus& status);

// True when `stop` is set, else the runtime's registered cancel callback's answer (false without one).
bool rezavoviv_cancel_check(const std::atomic<bool>* stop, const RuntimeStateCell& runtime);

}  // namespace db_core::rezavoviv_ops
