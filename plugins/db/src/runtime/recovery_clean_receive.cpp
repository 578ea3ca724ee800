#include "db-plugin/runtime/recovery_clean_receive.hpp"

#include <db-app/e2ee/replica_apply.hpp>
#include <db-core/rezavoviv/ops/recovery.hpp>
#include <db-sync/witness/refresh.hpp>
#include <rezavoviv/result_judgement.hpp>

#include "db-plugin/rezavoviv_write_filter_step.hpp"
#include "db-plugin/runtime/recovery_barrier.hpp"

namespace db_plugin {

namespace {

using db_app::RezavovivRecoveryPhase;

// The first part of the phase, repeated after a restart. When it succeeds the replica is empty and the
// receive position is at the beginning, so that what the following receives deliver is the server's
// copy alone. False: the cancelled flag was found set between two of its stages.
async::Task<DbResult<bool>> prepare_clean_receive(const RecoveryStepContext& context) {
  const auto& runtime = context.runtime;
  if (auto tables = co_await rezavoviv_recovery_tables(RecoveryCancellation(context.run.cancelled), runtime->db());
      !tables)
    co_return std::unexpected(std::move(tables.error()));
  if (context.run.stop_requested()) co_return false;
  if (auto out = co_await runtime->rezavoviv()->logout(true); !out)
    co_return std::unexpected(DbPluginError(std::move(out.error())));
  if (context.run.stop_requested()) co_return false;
  if (auto filtered =
          co_await rezavoviv_configure_write_filter(RecoveryCancellation(context.run.cancelled), runtime, context.config);
      !filtered)
    co_return std::unexpected(std::move(filtered.error()));
  if (context.run.stop_requested()) co_return false;
  if (auto reset = co_await db_core::rezavoviv_ops::rezavoviv_receive_cursor_reset(runtime->db()); !reset)
    co_return std::unexpected(DbPluginError(RezavovivRuntimeError(std::move(reset.error()))));
  if (context.run.stop_requested()) co_return false;
  const auto emptiness = [](db_core::Connection& conn) { return db_app::rezavoviv_replica_is_empty(conn); };
  auto empty = co_await runtime->db().run(emptiness);
  if (!empty) co_return std::unexpected(DbPluginError(std::move(empty.error())));
  if (!*empty) co_return std::unexpected(DbPluginError::io("RezavOviv replica was not empty before clean recovery receive"));
  co_return true;
}

}  // namespace

CleanReceiveDecision clean_receive_decision(const std::optional<rezavoviv::NetworkReceiveResult>& report,
                                            std::uint64_t applied_fields, bool barrier_present) {
  const bool good = report && report->chunks > 0 && !report->error && !report->last_failure;
  if (barrier_present && good && report->complete) return CleanReceiveDecision::barrier_back;
  if (good || applied_fields > 0) return CleanReceiveDecision::progressed;
  return CleanReceiveDecision::nothing_yet;
}

async::Task<DbResult<RecoveryStepOutcome>> rezavoviv_recovery_clean_receive(const RecoveryStepContext& context,
                                                                            const db_app::RezavovivRecoveryState& state,
                                                                            const e2ee::WorkspaceKey& key) {
  const auto& runtime = context.runtime;
  const auto& service = runtime->e2ee_sync();
  const bool started = context.receive_started && *context.receive_started;
  if (!started) {
    auto prepared = co_await prepare_clean_receive(context);
    if (!prepared) co_return std::unexpected(std::move(prepared.error()));
    if (!*prepared) co_return RecoveryStepOutcome::stopped;
    if (context.receive_started) *context.receive_started = true;
  }

  auto received = co_await db_core::rezavoviv_ops::rezavoviv_locked_receive_changes(runtime->db());
  if (!received) co_return std::unexpected(locked_sync_error(received.error()));
  const std::optional<rezavoviv::NetworkReceiveResult>& report = received->receive;
  if (context.run.stop_requested()) co_return RecoveryStepOutcome::stopped;
  if (report)
    if (auto problem = rezavoviv::rezavoviv_receive_error_text(*report)) co_return std::unexpected(DbPluginError::io(*problem));

  auto client = service->witness_client_lookup(state.workspace_id);
  if (!client) co_return std::unexpected(DbPluginError::io("E2EE freshness witness is not configured"));
  const e2ee::WorkspaceKeyRing ring{.current = key.clone(), .earlier = {}};
  auto refreshed = co_await db_sync::e2ee_witness_refresh(*client, runtime->db(), ring,
                                                          db_sync::WitnessRefreshHydration::none(), context.run.token);
  if (!refreshed) co_return std::unexpected(DbPluginError::io(std::move(refreshed.error().message)));
  if (context.run.stop_requested()) co_return RecoveryStepOutcome::stopped;

  const db_sync::SharedKeyRings rings = service->e2ee_key_map();
  if (context.run.stop_requested()) co_return std::unexpected(DbPluginError::io("encrypted replica operation was cancelled"));
  const auto cooperative = service->cooperative_context(context.run.token);
  const auto apply = [&](db_core::Connection& conn) {
    static const db_app::WorkspaceKeyRings none;
    return db_app::replica_apply_page(conn, rings ? *rings : none, cooperative, true, db_app::kReplicaApplyRowGroups,
                                      db_app::kReplicaApplyBytes);
  };
  auto applied = co_await runtime->db().run(apply);
  if (!applied) co_return std::unexpected(DbPluginError::io(applied.error().to_string()));
  if (context.run.stop_requested()) co_return std::unexpected(DbPluginError::io("encrypted replica operation was cancelled"));
  db_sync::e2ee_parked_notice(applied->parked_records);

  const auto barrier = [&](db_core::Connection& conn) { return db_app::rezavoviv_recovery_barrier_read(conn, state, key); };
  auto present = co_await runtime->db().run(barrier);
  if (!present) co_return std::unexpected(DbPluginError(std::move(present.error())));
  if (context.run.stop_requested()) co_return RecoveryStepOutcome::stopped;

  const auto decision = clean_receive_decision(report, applied->applied_fields, *present);
  if (decision == CleanReceiveDecision::barrier_back) {
    auto moved = co_await recovery_transition(runtime->db(), context.expected_generation,
                                              RezavovivRecoveryPhase::need_clean_receive,
                                              RezavovivRecoveryPhase::need_witness_repair);
    if (!moved) co_return std::unexpected(std::move(moved.error()));
    if (context.receive_started) *context.receive_started = false;
    co_return RecoveryStepOutcome::advanced;
  }
  co_return decision == CleanReceiveDecision::progressed ? RecoveryStepOutcome::advanced : RecoveryStepOutcome::waiting;
}

}  // namespace db_plugin
