#include "db-plugin/runtime/recovery_barrier.hpp"

#include <optional>

#include <db-app/rezavoviv/recovery_store.hpp>
#include <db-core/rezavoviv/ops/recovery.hpp>
#include <rezavoviv-runtime/state.hpp>

namespace db_plugin {

namespace {

using db_app::RezavovivRecoveryPhase;
using db_app::RezavovivRecoveryState;
using db_app::RezavovivStateError;
using db_core::rezavoviv_ops::PendingSendOutcome;
using db_core::rezavoviv_ops::RecoverySendError;

DbPluginError state_changed() { return DbPluginError(RezavovivStateError(RezavovivStateError::Kind::recovery_state_changed)); }

DbPluginError send_error(const RecoverySendError& error) {
  if (error.is_unbounded()) return DbPluginError::io(error.to_string());
  return locked_sync_error(error.locked());
}

// The first part of both phases: none to go on (confirmed, not cancelled), or the step's outcome.
async::Task<DbResult<std::optional<RecoveryStepOutcome>>> confirmed_send(const RecoveryStepContext& context) {
  auto sent = co_await rezavoviv_check_payload_bounds(context.runtime->db(), context.run.cancelled);
  if (!sent) co_return std::unexpected(std::move(sent.error()));
  if (*sent == PayloadBoundsOutcome::Unconfirmed) co_return RecoveryStepOutcome::waiting;
  if (*sent == PayloadBoundsOutcome::Sent) co_return RecoveryStepOutcome::advanced;
  if (context.run.stop_requested()) co_return RecoveryStepOutcome::stopped;
  co_return std::nullopt;
}

async::Task<DbResult<bool>> barrier_present(const RecoveryStepContext& context, const RezavovivRecoveryState& state,
                                            const e2ee::WorkspaceKey& key) {
  const auto read = [&](db_core::Connection& conn) { return db_app::rezavoviv_recovery_barrier_read(conn, state, key); };
  auto present = co_await context.runtime->db().run(read);
  if (!present) co_return std::unexpected(DbPluginError(std::move(present.error())));
  co_return *present;
}

// The barrier row deleted when it is the state's own; a missing one is accepted (an earlier attempt
// deleted it), another one refused with the transaction rolled back.
async::Task<DbResult<void>> barrier_delete(const RecoveryStepContext& context, const RezavovivRecoveryState& state,
                                           const e2ee::WorkspaceKey& key) {
  if (auto verified = db_app::rezavoviv_recovery_barrier_verify(state, key); !verified)
    co_return std::unexpected(DbPluginError(std::move(verified.error())));
  const auto remove = [&](db_core::Connection& conn) -> DbResult<void> {
    if (auto begun = conn.begin("BEGIN IMMEDIATE"); !begun) return std::unexpected(DbPluginError(begun.error()));
    const auto fail = [&](DbPluginError error) -> DbResult<void> {
      (void)conn.rollback();
      return std::unexpected(std::move(error));
    };
    auto found = recovery_barrier_row(conn, state);
    if (!found) return fail(DbPluginError(found.error()));
    if (*found == RecoveryBarrierRow::different) return fail(state_changed());
    if (*found == RecoveryBarrierRow::same) {
      auto stmt = conn.prepare("DELETE FROM e2ee_records WHERE id = ?");
      if (!stmt) return fail(DbPluginError(stmt.error()));
      if (auto bound = stmt->bind_text(1, state.barrier_id); !bound) return fail(DbPluginError(bound.error()));
      if (auto ran = stmt->run(); !ran) return fail(DbPluginError(ran.error()));
    }
    if (auto committed = conn.commit(); !committed) return fail(DbPluginError(committed.error()));
    return {};
  };
  co_return co_await context.runtime->db().run(remove);
}

}  // namespace

DbPluginError locked_sync_error(const db_core::rezavoviv_ops::LockedSyncError& error) {
  if (error.is_refusal()) return DbPluginError(rezavoviv_runtime::runtime_refusal(error.refusal()));
  return DbPluginError(RezavovivRuntimeError(error.error()));
}

async::Task<DbResult<PayloadBoundsOutcome>> rezavoviv_check_payload_bounds(
    db_core::Db db, std::shared_ptr<const std::atomic<bool>> cancelled) {
  static const std::atomic<bool> never = false;
  auto sent = co_await db_core::rezavoviv_ops::rezavoviv_recovery_send_pending(db, cancelled ? *cancelled : never);
  if (!sent) co_return std::unexpected(send_error(sent.error()));
  switch (*sent) {
    case PendingSendOutcome::Confirmed:
      co_return PayloadBoundsOutcome::Confirmed;
    case PendingSendOutcome::Progressed:
      co_return PayloadBoundsOutcome::Sent;
    case PendingSendOutcome::Unconfirmed:
      break;
  }
  co_return PayloadBoundsOutcome::Unconfirmed;
}

async::Task<DbResult<RecoveryStepOutcome>> rezavoviv_recovery_barrier_confirm(const RecoveryStepContext& context,
                                                                              const RezavovivRecoveryState& state,
                                                                              const e2ee::WorkspaceKey& key) {
  auto sent = co_await confirmed_send(context);
  if (!sent) co_return std::unexpected(std::move(sent.error()));
  if (*sent) co_return **sent;
  auto present = co_await barrier_present(context, state, key);
  if (!present) co_return std::unexpected(std::move(present.error()));
  if (!*present) co_return std::unexpected(DbPluginError::io("RezavOviv recovery barrier disappeared before send confirmation"));
  if (context.run.stop_requested()) co_return RecoveryStepOutcome::stopped;
  auto moved = co_await recovery_transition(context.runtime->db(), context.expected_generation,
                                            RezavovivRecoveryPhase::need_barrier_confirm,
                                            RezavovivRecoveryPhase::need_clean_receive);
  if (moved && context.receive_started) *context.receive_started = false;
  co_return moved;
}

async::Task<DbResult<RecoveryStepOutcome>> rezavoviv_recovery_barrier_cleanup(const RecoveryStepContext& context,
                                                                              const RezavovivRecoveryState& state,
                                                                              const e2ee::WorkspaceKey& key) {
  auto sent = co_await confirmed_send(context);
  if (!sent) co_return std::unexpected(std::move(sent.error()));
  if (*sent) co_return **sent;
  auto present = co_await barrier_present(context, state, key);
  if (!present) co_return std::unexpected(std::move(present.error()));
  if (context.run.stop_requested()) co_return RecoveryStepOutcome::stopped;
  if (!*present)
    co_return co_await recovery_transition(context.runtime->db(), context.expected_generation,
                                           RezavovivRecoveryPhase::need_barrier_cleanup,
                                           RezavovivRecoveryPhase::need_transport_resume);
  if (auto deleted = co_await barrier_delete(context, state, key); !deleted) co_return std::unexpected(std::move(deleted.error()));
  if (context.run.stop_requested()) co_return RecoveryStepOutcome::stopped;
  co_return RecoveryStepOutcome::advanced;
}

}  // namespace db_plugin
