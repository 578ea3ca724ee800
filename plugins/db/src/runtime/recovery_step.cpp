#include "db-plugin/runtime/recovery_step.hpp"

#include <nlohmann/json.hpp>

#include <db-app/rezavoviv/recovery_store.hpp>

#include "async/cancel.hpp"
#include "db-plugin/rezavoviv_write_filter_step.hpp"
#include "db-plugin/runtime/recovery_barrier.hpp"
#include "db-plugin/runtime/recovery_witness_repair.hpp"
#include "db-plugin/runtime/recovery_clean_receive.hpp"

namespace db_plugin {

namespace {

using db_app::RezavovivRecoveryPhase;
using db_app::RezavovivRecoveryState;
using db_app::RezavovivStateError;

constexpr std::string_view kStateKey = "rezavoviv_full_resync_recovery_v1";
constexpr std::string_view kMarkerKeys[] = {"rezavoviv_full_resync_pending", "rezavoviv_full_resync_reset_applied",
                                            "rezavoviv_full_resync_receive_only_reset_applied"};

DbPluginError state_error(RezavovivStateError error) { return DbPluginError(std::move(error)); }
DbPluginError state_changed() { return state_error(RezavovivStateError(RezavovivStateError::Kind::recovery_state_changed)); }

}  // namespace

async::Task<DbResult<RecoveryStepOutcome>> recovery_transition(db_core::Db db, std::string generation,
                                                      RezavovivRecoveryPhase from, RezavovivRecoveryPhase to) {
  const auto swap = [&](db_core::Connection& conn) {
    return db_app::rezavoviv_recovery_state_swap(conn, generation, from, to);
  };
  auto swapped = co_await db.run(swap);
  if (!swapped) co_return std::unexpected(state_error(std::move(swapped.error())));
  if (!*swapped) co_return std::unexpected(state_changed());
  co_return RecoveryStepOutcome::advanced;
}

std::expected<RecoveryBarrierRow, db_core::Error> recovery_barrier_row(db_core::Connection& conn, const RezavovivRecoveryState& state) {
  auto stmt = conn.prepare("SELECT workspace_id, payload FROM e2ee_records WHERE id = ? LIMIT 1");
  if (!stmt) return std::unexpected(stmt.error());
  if (auto bound = stmt->bind_text(1, state.barrier_id); !bound) return std::unexpected(bound.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return RecoveryBarrierRow::missing;
  const bool same = stmt->column_text_bytes(0) == state.workspace_id && stmt->column_text_bytes(1) == state.barrier_payload;
  return same ? RecoveryBarrierRow::same : RecoveryBarrierRow::different;
}

namespace {

// Phase need_barrier_insert: the barrier row written unless an identical one is there already.
async::Task<DbResult<RecoveryStepOutcome>> barrier_insert(const RecoveryStepContext& context,
                                                          const RezavovivRecoveryState& state,
                                                          const e2ee::WorkspaceKey& key) {
  if (auto verified = db_app::rezavoviv_recovery_barrier_verify(state, key); !verified)
    co_return std::unexpected(state_error(std::move(verified.error())));
  const auto insert = [&](db_core::Connection& conn) -> DbResult<bool> {
    if (auto begun = conn.begin("BEGIN IMMEDIATE"); !begun) return std::unexpected(DbPluginError(begun.error()));
    const auto fail = [&](DbPluginError error) -> DbResult<bool> {
      (void)conn.rollback();
      return std::unexpected(std::move(error));
    };
    auto found = recovery_barrier_row(conn, state);
    if (!found) return fail(DbPluginError(found.error()));
    if (*found == RecoveryBarrierRow::different) return fail(state_changed());
    if (*found == RecoveryBarrierRow::missing) {
      auto stmt = conn.prepare("INSERT INTO e2ee_records (id, workspace_id, payload) VALUES (?, ?, ?)");
      if (!stmt) return fail(DbPluginError(stmt.error()));
      for (auto bound : {stmt->bind_text(1, state.barrier_id), stmt->bind_text(2, state.workspace_id),
                         stmt->bind_text(3, state.barrier_payload)})
        if (!bound) return fail(DbPluginError(bound.error()));
      if (auto ran = stmt->run(); !ran) return fail(DbPluginError(ran.error()));
    }
    if (auto committed = conn.commit(); !committed) return fail(DbPluginError(committed.error()));
    return true;
  };
  auto inserted = co_await context.runtime->db().run(insert);
  if (!inserted) co_return std::unexpected(std::move(inserted.error()));
  if (context.run.stop_requested()) co_return RecoveryStepOutcome::stopped;
  co_return co_await recovery_transition(context.runtime->db(), context.expected_generation,
                                RezavovivRecoveryPhase::need_barrier_insert, RezavovivRecoveryPhase::need_barrier_confirm);
}

// Phase need_transport_resume: the background transport restarted, then the state and the markers of
// this generation deleted in one transaction.
async::Task<DbResult<RecoveryStepOutcome>> transport_resume(const RecoveryStepContext& context) {
  if (context.run.stop_requested()) co_return RecoveryStepOutcome::stopped;
  if (auto resumed = co_await context.runtime->rezavoviv()->start_background(); !resumed)
    co_return std::unexpected(DbPluginError(std::move(resumed.error())));
  if (context.run.stop_requested()) co_return RecoveryStepOutcome::stopped;
  const std::string generation_json = nlohmann::json(context.expected_generation).dump();
  const auto finish = [&](db_core::Connection& conn) -> DbResult<bool> {
    if (auto begun = conn.begin("BEGIN IMMEDIATE"); !begun) return std::unexpected(DbPluginError(begun.error()));
    const auto fail = [&](DbPluginError error) -> DbResult<bool> {
      (void)conn.rollback();
      return std::unexpected(std::move(error));
    };
    const auto keep = [&]() -> DbResult<bool> {
      if (auto committed = conn.commit(); !committed) return fail(DbPluginError(committed.error()));
      return false;
    };
    auto read = conn.prepare("SELECT value_json FROM sync_state WHERE id = ? LIMIT 1");
    if (!read) return fail(DbPluginError(read.error()));
    if (auto bound = read->bind_text(1, kStateKey); !bound) return fail(DbPluginError(bound.error()));
    auto row = read->step();
    if (!row) return fail(DbPluginError(row.error()));
    if (!*row) return keep();
    const std::string stored = read->column_text(0);
    read->reset();
    auto state = db_app::recovery_state_parse(stored);
    if (!state) return fail(state_error(std::move(state.error())));
    if (state->generation != context.expected_generation || state->phase != RezavovivRecoveryPhase::need_transport_resume)
      return keep();
    auto pending = conn.prepare("SELECT EXISTS(SELECT 1 FROM sync_state WHERE id = ? AND value_json = ?)");
    if (!pending) return fail(DbPluginError(pending.error()));
    for (auto bound : {pending->bind_text(1, kMarkerKeys[0]), pending->bind_text(2, generation_json)})
      if (!bound) return fail(DbPluginError(bound.error()));
    auto exists = pending->step();
    if (!exists) return fail(DbPluginError(exists.error()));
    if (!*exists || pending->column_int64(0) == 0) return keep();
    pending->reset();
    const auto remove = [&](std::string_view key, std::string_view value) -> DbResult<std::int64_t> {
      auto stmt = conn.prepare("DELETE FROM sync_state WHERE id = ? AND value_json = ?");
      if (!stmt) return std::unexpected(DbPluginError(stmt.error()));
      for (auto bound : {stmt->bind_text(1, key), stmt->bind_text(2, value)})
        if (!bound) return std::unexpected(DbPluginError(bound.error()));
      if (auto ran = stmt->run(); !ran) return std::unexpected(DbPluginError(ran.error()));
      return conn.changes();
    };
    for (const auto key : kMarkerKeys)
      if (auto removed = remove(key, generation_json); !removed) return fail(std::move(removed.error()));
    auto removed = remove(kStateKey, stored);
    if (!removed) return fail(std::move(removed.error()));
    if (auto committed = conn.commit(); !committed) return fail(DbPluginError(committed.error()));
    return *removed == 1;
  };
  auto deleted = co_await context.runtime->db().run(finish);
  if (!deleted) co_return std::unexpected(std::move(deleted.error()));
  if (!*deleted) co_return std::unexpected(state_changed());
  co_return RecoveryStepOutcome::completed;
}

async::Task<DbResult<RecoveryStepOutcome>> phase_work(const RecoveryStepContext& context,
                                                      const RezavovivRecoveryState& state,
                                                      const e2ee::WorkspaceKey& key) {
  switch (state.phase) {
    case RezavovivRecoveryPhase::need_first_logout: {
      auto checked = co_await rezavoviv_recovery_first_logout_check(RecoveryCancellation(context.run.cancelled),
                                                                    context.runtime, context.config,
                                                                    context.expected_generation);
      if (!checked) co_return std::unexpected(std::move(checked.error()));
      co_return context.run.stop_requested() ? RecoveryStepOutcome::stopped : RecoveryStepOutcome::advanced;
    }
    case RezavovivRecoveryPhase::need_barrier_insert:
      co_return co_await barrier_insert(context, state, key);
    case RezavovivRecoveryPhase::need_transport_resume:
      co_return co_await transport_resume(context);
    case RezavovivRecoveryPhase::need_barrier_confirm:
      co_return co_await rezavoviv_recovery_barrier_confirm(context, state, key);
    case RezavovivRecoveryPhase::need_clean_receive:
      co_return co_await rezavoviv_recovery_clean_receive(context, state, key);
    case RezavovivRecoveryPhase::need_barrier_cleanup:
      co_return co_await rezavoviv_recovery_barrier_cleanup(context, state, key);
    case RezavovivRecoveryPhase::need_witness_repair:
      co_return co_await rezavoviv_recovery_witness_repair(context, state, key);
  }
  co_return std::unexpected(DbPluginError::io("RezavOviv recovery phase " + recovery_phase_title(state.phase) +
                                              " is unknown"));
}

}  // namespace

async::Task<DbResult<void>> rezavoviv_recovery_first_logout_check(RecoveryCancellation cancel,
                                                                  std::shared_ptr<DbRuntime> runtime,
                                                                  RezavovivRuntimeConfig config,
                                                                  std::string generation) {
  if (auto open = cancel.check(); !open) co_return open;
  if (auto tables = co_await rezavoviv_recovery_tables(cancel, runtime->db()); !tables) co_return tables;
  if (auto open = cancel.check(); !open) co_return open;
  if (auto out = co_await runtime->rezavoviv()->logout(true); !out)
    co_return std::unexpected(DbPluginError(std::move(out.error())));
  if (auto open = cancel.check(); !open) co_return open;
  if (auto filtered = co_await rezavoviv_configure_write_filter(cancel, runtime, std::move(config)); !filtered)
    co_return filtered;
  if (auto open = cancel.check(); !open) co_return open;
  const auto emptiness = [](db_core::Connection& conn) { return db_app::rezavoviv_replica_is_empty(conn); };
  auto empty = co_await runtime->db().run(emptiness);
  if (!empty) co_return std::unexpected(state_error(std::move(empty.error())));
  if (!*empty) co_return std::unexpected(DbPluginError::io("RezavOviv replica was not empty after the first recovery logout"));
  if (auto open = cancel.check(); !open) co_return open;
  auto moved = co_await recovery_transition(runtime->db(), std::move(generation), RezavovivRecoveryPhase::need_first_logout,
                                   RezavovivRecoveryPhase::need_barrier_insert);
  if (!moved) co_return std::unexpected(std::move(moved.error()));
  co_return cancel.check();
}

async::Task<DbResult<RecoveryStepOutcome>> run_rezavoviv_recovery_step(RecoveryStepContext context) {
  const RecoveryStepRun& run = context.run;
  if (run.token.is_cancelled()) co_return RecoveryStepOutcome::stopped;
  auto locked = co_await async::with_cancel(run.token, context.recovery_lock->lock());
  if (!locked) co_return RecoveryStepOutcome::stopped;
  const auto& service = context.runtime->e2ee_sync();
  if (run.stop_requested() || service->rezavoviv_activity_active()) co_return RecoveryStepOutcome::stopped;

  const auto load = [](db_core::Connection& conn) { return db_app::rezavoviv_recovery_state_load(conn); };
  auto loaded = co_await context.runtime->db().run(load);
  if (!loaded) co_return std::unexpected(state_error(std::move(loaded.error())));
  if (!*loaded) co_return std::unexpected(DbPluginError::io("RezavOviv recovery state disappeared while resync is pending"));
  const RezavovivRecoveryState& state = **loaded;
  if (run.stop_requested()) co_return RecoveryStepOutcome::stopped;
  if (state.generation != context.expected_generation)
    co_return std::unexpected(DbPluginError::io("RezavOviv recovery generation changed while running"));

  run.set_phase(state.phase);
  if (state.phase != RezavovivRecoveryPhase::need_witness_repair && context.witness_progress)
    *context.witness_progress = {};
  auto key = service->e2ee_sync_workspace_lookup(state.workspace_id);
  if (!key) co_return std::unexpected(DbPluginError(DbPluginError::E2eeRecoveryKeyRequired{}));
  if (!service->witness_client_lookup(state.workspace_id))
    co_return std::unexpected(DbPluginError::io("E2EE freshness witness is not configured"));
  if (run.stop_requested()) co_return RecoveryStepOutcome::stopped;
  co_return co_await phase_work(context, state, *key);
}

}  // namespace db_plugin
