#pragma once
// The full-resync recovery's guards and its start for an oversized outbox: the cancellation test every
// recovery step runs between its awaits, the check that the sync extension tracks `e2ee_records` alone
// (so that discarding its state can only discard encrypted records), whether the write filter is current
// for the account's workspace, and the marking of a pending generation with its recovery state.
#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "async/core.hpp"
#include "db-core/db.hpp"
#include "db-plugin/errors.hpp"
#include "db-sync/witness/error.hpp"
#include "e2ee/keys.hpp"

namespace db_plugin {

// The recovery task's own flag, or the configuration's signal.
class RecoveryCancellation {
 public:
  explicit RecoveryCancellation(std::shared_ptr<const std::atomic<bool>> flag) : source_(std::move(flag)) {}
  explicit RecoveryCancellation(db_sync::CancelSignal token) : source_(std::move(token)) {}

  // "RezavOviv recovery cancelled" once the flag is set; the witness layer's "E2EE witness request
  // cancelled" once the signal is.
  DbResult<void> check() const;

 private:
  std::variant<std::shared_ptr<const std::atomic<bool>>, db_sync::CancelSignal> source_;
};

inline DbResult<void> rezavoviv_recovery_check_cancelled(const RecoveryCancellation& cancel) { return cancel.check(); }

// Succeeds only when the extension's `rezavoviv_table_settings` exists and names exactly one table,
// "e2ee_records" (case-sensitive): "RezavOviv recovery requires an initialized encrypted replica",
// or "RezavOviv recovery can only discard e2ee_records; tracked tables: <names>" (sorted, ", "-joined).
async::Task<DbResult<void>> rezavoviv_recovery_tables(RecoveryCancellation cancel, db_core::Db db);

// The write filter is current for the workspace: the version marker and the writable list, then the
// filter on every enabled synced table of the cloud-sync table list.
async::Task<DbResult<bool>> rezavoviv_write_filter_current(db_core::Db db, std::string workspace_id);

// The recovery that discards an oversized outbox started: the cancellation checked around every step,
// the tracked tables checked, the pending generation settled (`rezavoviv_full_resync_mark_pending`) and
// the recovery state created or resumed for it under the workspace key. The generation.
async::Task<DbResult<std::string>> rezavoviv_outbox_recovery_begin(db_core::Db db, RecoveryCancellation cancel,
                                                                   std::string account_user_id,
                                                                   std::string workspace_id,
                                                                   e2ee::WorkspaceKey workspace_key);

}  // namespace db_plugin
