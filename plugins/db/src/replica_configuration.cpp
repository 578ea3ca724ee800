#include "db-plugin/replica_configuration.hpp"

#include <utility>

#include <db-app/e2ee/replica_encrypt.hpp>
#include <db-app/rezavoviv/binding.hpp>
#include <db-app/rezavoviv/projection.hpp>
#include <db-sync/e2ee_sync/reconcile.hpp>
#include <db-sync/witness/phases.hpp>
#include <e2ee/ids.hpp>

#include "db-plugin/rezavoviv_control.hpp"
#include "db-plugin/rezavoviv_guard.hpp"
#include "db-plugin/rezavoviv_sync_helpers.hpp"
#include "db-plugin/rezavoviv_witness.hpp"
#include "db-plugin/runtime/recovery_control.hpp"

namespace db_plugin {
namespace {

using Kind = RezavovivBindingError::Kind;

constexpr std::string_view kStep = "configure_replica";

DbPluginError cancelled_work() { return DbPluginError::io(db_sync::witness_cancelled_error().message); }

DbResult<void> check_cancel(const CancelSignal& cancel) {
  if (cancel.is_cancelled()) return std::unexpected(cancelled_work());
  return {};
}

// The local rows moved onto the workspace unless they already belong to it: all or nothing, in one
// BEGIN IMMEDIATE transaction of the claim's own.
std::expected<void, RezavovivBindingError> claim_rows(db_core::Connection& conn, const std::string& workspace,
                                                      const CancelSignal& cancel) {
  auto claimed = db_app::rezavoviv_binding_matches_account(conn, workspace);
  if (!claimed) return std::unexpected(std::move(claimed.error()));
  if (*claimed) return {};
  return db_app::rezavoviv_workspace_claim(conn, workspace, cancel);
}

DbResult<void> projection_step(std::expected<void, RezavovivBindingError> outcome) {
  if (outcome) return {};
  if (outcome.error().kind() == Kind::projection_cancelled)
    return std::unexpected(DbPluginError(DbPluginError::RezavovivConfigurationCancelled{}));
  return std::unexpected(DbPluginError(std::move(outcome.error())));
}

// The workspaces and memberships made a copy of the projection (the sessions of workspaces the account
// lost queued for eviction), the data access gate held exclusively across both steps; no full-resync
// marker is created.
async::Task<DbResult<void>> rezavoviv_projection_apply(std::shared_ptr<DbRuntime> runtime,
                                                       const db_app::RezavovivWorkspaceProjection& projection,
                                                       const CancelSignal& cancel) {
  if (auto open = check_cancel(cancel); !open) co_return open;
  auto gate = co_await runtime->data_access_gate().write();
  if (auto open = check_cancel(cancel); !open) co_return open;
  auto evicted = co_await runtime->db().run([&](db_core::Connection& conn) -> std::expected<void, RezavovivBindingError> {
    auto change = db_app::rezavoviv_projection_evict_lost(conn, projection, cancel);
    if (!change) return std::unexpected(std::move(change.error()));
    return {};
  });
  if (auto step = projection_step(std::move(evicted)); !step) co_return step;
  if (auto open = check_cancel(cancel); !open) co_return open;
  auto replaced = co_await runtime->db().run([&](db_core::Connection& conn) -> std::expected<void, RezavovivBindingError> {
    auto marker = db_app::rezavoviv_projection_replace(conn, projection, cancel, false);
    if (!marker) return std::unexpected(std::move(marker.error()));
    return {};
  });
  co_return projection_step(std::move(replaced));
}

// Seals every queued change of the configured workspaces into records waiting for the witness, in
// pages of 64 rows.
async::Task<DbResult<void>> publish_pending_changes(const DbRuntime& runtime, db_sync::SharedKeyRings rings,
                                                    const CancelSignal& cancel, ReplicaProgressReporter* progress) {
  auto context = runtime.e2ee_sync()->cooperative_context(cancel);
  db_app::PublishProgress on_page;
  if (progress)
    on_page = [progress](std::uint64_t rows, std::uint64_t records) {
      progress->update([&](ReplicaConfigurationProgress& p) {
        p.rows_sealed = rows;
        p.records_sealed = records;
      });
    };
  auto published = co_await runtime.db().run([&](db_core::Connection& conn) {
    return db_app::replica_publish_all(conn, *rings, context.cancel_check(), {}, on_page);
  });
  if (!published) co_return std::unexpected(DbPluginError::io(published.error().to_string()));
  co_return DbResult<void>{};
}

// Each workspace's witness log brought up to date, in ascending byte order of the ids: a new log is
// initialised from this device's records, an existing one joined and its records hydrated. Checked
// against the generation after each workspace.
async::Task<DbResult<void>> initialise_witnesses(std::shared_ptr<DbRuntime> runtime,
                                                 const db_sync::WitnessClients& clients, db_sync::SharedKeyRings rings,
                                                 std::uint64_t generation, const CancelSignal& cancel,
                                                 ReplicaProgressReporter* progress) {
  for (const auto& [id, client] : clients) {
    if (auto synced = co_await e2ee_witness_initialize(runtime, client, rings, cancel, progress); !synced)
      co_return synced;
    if (auto current = check_rezavoviv_configuration(*runtime, generation, cancel); !current) co_return current;
  }
  co_return DbResult<void>{};
}

// What is checked under the control lock before its work: the legacy-data gate, and a projection that
// describes the account's own personal workspace.
async::Task<DbResult<void>> check_before_work(std::shared_ptr<DbRuntime> runtime,
                                              const PreparedRezavovivConfiguration& prepared) {
  if (auto ready = co_await ensure_legacy_migration_ready(runtime); !ready) co_return ready;
  if (const auto& projection = prepared.workspace_projection) {
    if (projection->account_user_id != prepared.account_id || projection->personal_workspace_id != prepared.account_id)
      co_return std::unexpected(DbPluginError(RezavovivBindingError(Kind::invalid_projection)));
  }
  co_return DbResult<void>{};
}

// The body of the configuration frame. Once past its checks, whatever does not end configured leaves
// the encrypted-sync service reset and the RezavOviv runtime stopped with its configuration cleared,
// while the control lock is still held.
// What the progress starts from once the claim is done: the rows waiting to be sealed, and the
// versions already waiting for the witness (an earlier configuration's).
async::Task<DbResult<void>> count_work(const DbRuntime& runtime, const db_sync::WorkspaceKeyRings& rings,
                                       ReplicaProgressReporter& progress) {
  struct Counts {
    std::uint64_t rows = 0, waiting = 0;
  };
  auto counted = co_await runtime.db().run([&](db_core::Connection& conn) -> db_app::ReplicaResult<Counts> {
    auto rows = db_app::replica_dirty_rows_count(conn, rings);
    if (!rows) return std::unexpected(rows.error());
    auto waiting = db_app::witness_pending_count(conn, rings);
    if (!waiting) return std::unexpected(waiting.error());
    return Counts{*rows, *waiting};
  });
  if (!counted) co_return std::unexpected(DbPluginError::io(counted.error().to_string()));
  progress.update([&](ReplicaConfigurationProgress& p) {
    p.phase = ReplicaConfigurationPhase::sealing;
    p.rows_claimed = counted->rows;
    p.witness_records_to_publish = counted->waiting;
  });
  co_return DbResult<void>{};
}

async::Task<DbResult<RezavovivTokenConfigurationResult>> replica_body(std::shared_ptr<DbRuntime> runtime,
                                                                     PreparedRezavovivConfiguration& prepared,
                                                                     std::uint64_t generation, CancelSignal cancel,
                                                                     std::shared_ptr<ReplicaProgressReporter> progress) {
  // A request refused here changes nothing: a replica configured earlier keeps running.
  auto checked = co_await check_before_work(runtime, prepared);
  if (!checked) co_return std::unexpected(std::move(checked.error()));
  auto refused =
      co_await claim_local_rows_for_workspace(runtime, prepared, generation, std::move(cancel), progress.get());
  if (!refused || *refused) {
    runtime->e2ee_sync()->replica_reset();
    (void)co_await runtime->rezavoviv()->suspend();
  }
  if (!refused) co_return std::unexpected(std::move(refused.error()));
  co_return *refused ? RezavovivTokenConfigurationResult::account_mismatch : RezavovivTokenConfigurationResult::configured;
}

}  // namespace

async::Task<DbResult<bool>> claim_local_rows_for_workspace(std::shared_ptr<DbRuntime> runtime,
                                                           PreparedRezavovivConfiguration& prepared,
                                                           std::uint64_t generation, CancelSignal cancel,
                                                           ReplicaProgressReporter* progress) {
  const auto& workspace = prepared.account_id;
  const auto checkpoint = [&] { return check_rezavoviv_configuration(*runtime, generation, cancel); };
  if (auto current = checkpoint(); !current) co_return std::unexpected(std::move(current.error()));
  // The replica takes over sync: an earlier replica mode is reset and the RezavOviv runtime stopped with
  // its configuration cleared, after a running recovery task has ended. A runtime that could not stop
  // ends the work here: nothing is claimed while it may still be syncing.
  co_await stop_rezavoviv_recovery_task(runtime);
  if (runtime->e2ee_sync()->replica_is_active()) runtime->e2ee_sync()->replica_reset();
  if (auto stopped = co_await runtime->rezavoviv()->suspend(); !stopped)
    co_return std::unexpected(DbPluginError(std::move(stopped.error())));
  if (auto current = checkpoint(); !current) co_return std::unexpected(std::move(current.error()));
  if (auto installed =
          co_await install_workspace_key(runtime, workspace, prepared.recovery_key, std::move(prepared.keyring));
      !installed)
    co_return std::unexpected(std::move(installed.error()));
  if (auto open = check_cancel(cancel); !open) co_return std::unexpected(std::move(open.error()));
  if (auto ready = co_await db_runtime_ready(runtime); !ready) co_return std::unexpected(std::move(ready.error()));

  if (progress) progress->phase(ReplicaConfigurationPhase::claiming);
  {
    // The claim rewrites the workspace columns: no statement command runs meanwhile.
    auto gate = co_await runtime->data_access_gate().write();
    auto claimed = co_await runtime->db().run(
        [&](db_core::Connection& conn) { return claim_rows(conn, workspace, cancel); });
    if (!claimed) {
      if (claimed.error().kind() == Kind::claim_cancelled)
        co_return std::unexpected(DbPluginError(DbPluginError::RezavovivConfigurationCancelled{}));
      if (claim_means_another_account(claimed.error())) co_return true;
      co_return std::unexpected(DbPluginError(std::move(claimed.error())));
    }
  }
  if (auto current = checkpoint(); !current) co_return std::unexpected(std::move(current.error()));
  if (prepared.workspace_projection) {
    if (auto applied = co_await rezavoviv_projection_apply(runtime, *prepared.workspace_projection, cancel); !applied)
      co_return std::unexpected(std::move(applied.error()));
    if (auto current = checkpoint(); !current) co_return std::unexpected(std::move(current.error()));
  }

  auto rings = runtime->e2ee_sync()->e2ee_key_map();
  if (!rings->contains(workspace))
    co_return std::unexpected(DbPluginError(DbPluginError::E2eeRecoveryKeyRequired{}));
  auto clients = witness_clients_for(*rings, prepared.witness);
  if (!clients) co_return std::unexpected(std::move(clients.error()));
  if (progress)
    if (auto counted = co_await count_work(*runtime, *rings, *progress); !counted)
      co_return std::unexpected(std::move(counted.error()));
  if (auto published = co_await publish_pending_changes(*runtime, rings, cancel, progress); !published)
    co_return std::unexpected(std::move(published.error()));
  if (progress) {
    // What the sealing queued for the witness comes on top of what was waiting.
    const auto sealed = progress->current().records_sealed;
    progress->update([sealed](ReplicaConfigurationProgress& p) {
      p.phase = ReplicaConfigurationPhase::publishing;
      p.witness_records_to_publish += sealed;
    });
  }
  if (auto open = check_cancel(cancel); !open) co_return std::unexpected(std::move(open.error()));
  if (auto synced = co_await initialise_witnesses(runtime, *clients, rings, generation, cancel, progress); !synced)
    co_return std::unexpected(std::move(synced.error()));
  if (auto current = checkpoint(); !current) co_return std::unexpected(std::move(current.error()));
  activate_replica_configuration(*runtime, std::move(*clients));
  co_return false;
}

async::Task<DbResult<RezavovivTokenConfigurationResult>> configure_e2ee_replica(std::shared_ptr<DbRuntime> runtime,
                                                                                std::shared_ptr<E2eeSecrets> secrets,
                                                                                RezavovivConfigurationInputs inputs,
                                                                                ReplicaProgressSink progress) {
  // The endpoint must name the configured workspace, the account's own, in its canonical form.
  auto workspace = e2ee::e2ee_account_id_parse(inputs.workspace_id).value_or(inputs.workspace_id);
  RezavovivConfigurationFrame frame{
      .step = std::string(kStep),
      .missing_key_text = "end-to-end encryption recovery key setup is required before sync can start",
      .witness_workspace_id = std::move(workspace)};
  // A named body: GCC 12 destroys a lambda temporary of a co_await's full-expression twice.
  auto reporter = progress ? std::make_shared<ReplicaProgressReporter>(std::move(progress)) : nullptr;
  RezavovivConfigurationBody body = [runtime, reporter](PreparedRezavovivConfiguration& prepared,
                                                        std::uint64_t generation, CancelSignal cancel) {
    return replica_body(runtime, prepared, generation, std::move(cancel), reporter);
  };
  co_return co_await run_rezavoviv_configuration(runtime, std::move(secrets), std::move(frame), std::move(inputs),
                                                 std::move(body));
}

}  // namespace db_plugin
