#include "db-plugin/replica_configuration.hpp"

#include <set>
#include <utility>

#include <db-app/e2ee/replica_encrypt.hpp>
#include <db-app/rezavoviv/binding.hpp>
#include <db-app/rezavoviv/projection.hpp>
#include <db-sync/e2ee_sync/reconcile.hpp>
#include <db-sync/witness/phases.hpp>
#include <e2ee/grant_intake.hpp>
#include <e2ee/ids.hpp>

#include "db-plugin/rezavoviv_control.hpp"
#include "db-plugin/rezavoviv_guard.hpp"
#include "db-plugin/rezavoviv_sync_helpers.hpp"

namespace db_plugin {
namespace {

using Kind = RezavovivBindingError::Kind;

constexpr std::string_view kStep = "configure_replica";

DbPluginError cancelled_work() { return DbPluginError::io(db_sync::witness_cancelled_error().message); }

DbResult<void> check_cancel(const async::CancelToken& cancel) {
  if (cancel.is_cancelled()) return std::unexpected(cancelled_work());
  return {};
}

// The refusals of the claim that mean "this database belongs to another account": the command answers
// account_mismatch for them instead of failing.
bool claim_refused(const RezavovivBindingError& error) {
  switch (error.kind()) {
    case Kind::invalid_workspace_id:
    case Kind::invalid_binding:
    case Kind::bound_to_different_account:
    case Kind::rows_of_other_workspace:
      return true;
    default:
      return false;
  }
}

// The local rows moved onto the workspace unless they already belong to it: all or nothing, in one
// BEGIN IMMEDIATE transaction of the claim's own.
std::expected<void, RezavovivBindingError> claim_rows(db_core::Connection& conn, const std::string& workspace,
                                                      const async::CancelToken& cancel) {
  auto claimed = db_app::rezavoviv_binding_matches_account(conn, workspace);
  if (!claimed) return std::unexpected(std::move(claimed.error()));
  if (*claimed) return {};
  return db_app::rezavoviv_workspace_claim(conn, workspace, cancel);
}

// The witness client of every workspace of the key ring: the validated one for the configured
// workspace, one derived from it for each other workspace.
DbResult<db_sync::WitnessClients> witness_clients_for(const db_sync::WorkspaceKeyRings& rings,
                                                      const db_sync::WitnessClient& configured) {
  db_sync::WitnessClients clients;
  for (const auto& [id, ring] : rings) {
    if (id == configured.workspace_id) {
      clients.emplace(id, configured);
      continue;
    }
    auto derived = witness_client_for_workspace(configured, id);
    if (!derived) return std::unexpected(std::move(derived.error()));
    clients.emplace(id, std::move(*derived));
  }
  return clients;
}

// Seals every queued change of the configured workspaces into records waiting for the witness, in
// pages of 64 rows.
async::Task<DbResult<void>> publish_pending_changes(const DbRuntime& runtime, db_sync::SharedKeyRings rings,
                                                    const async::CancelToken& cancel) {
  auto context = runtime.e2ee_sync()->cooperative_context(cancel);
  auto published = co_await runtime.db().run([&](db_core::Connection& conn) {
    return db_app::replica_publish_all(conn, *rings, context.cancel_check());
  });
  if (!published) co_return std::unexpected(DbPluginError::io(published.error().to_string()));
  co_return DbResult<void>{};
}

// Each workspace's witness log brought up to date, in ascending byte order of the ids: a new log is
// initialised from this device's records, an existing one joined and its records hydrated. Checked
// against the generation after each workspace.
async::Task<DbResult<void>> initialise_witnesses(const DbRuntime& runtime, const db_sync::WitnessClients& clients,
                                                 db_sync::SharedKeyRings rings, std::uint64_t generation,
                                                 const async::CancelToken& cancel) {
  auto context = runtime.e2ee_sync()->cooperative_context(cancel);
  const db_sync::WitnessHydrateStep hydrate = [&]() -> async::Task<db_sync::WitnessResult<void>> {
    auto hydrated = co_await db_sync::e2ee_witness_hydrate(runtime.db(), rings, context);
    if (!hydrated) co_return std::unexpected(std::move(hydrated.error()));
    co_return db_sync::WitnessResult<void>{};
  };
  for (const auto& [id, client] : clients) {
    auto synced = co_await db_sync::witness_sync_run(client, runtime.db(), rings->at(id), hydrate, cancel);
    if (!synced) co_return std::unexpected(DbPluginError::io(synced.error().message));
    if (auto current = check_rezavoviv_configuration(runtime, generation, cancel); !current) co_return current;
  }
  co_return DbResult<void>{};
}

// What the command checks with the control lock held, before the work runs: the legacy-data gate,
// the projection (it must describe the account's own personal workspace) and the witness settings
// (before anything is stopped or claimed: the bearer token only travels over https or to loopback).
async::Task<DbResult<db_sync::WitnessClient>> check_before_work(std::shared_ptr<DbRuntime> runtime,
                                                                const ReplicaConfigurationRequest& request,
                                                                const std::string& workspace) {
  if (auto ready = co_await ensure_legacy_migration_ready(runtime); !ready)
    co_return std::unexpected(std::move(ready.error()));
  if (const auto& projection = request.projection) {
    if (projection->account_user_id != workspace || projection->personal_workspace_id != workspace)
      co_return std::unexpected(DbPluginError(RezavovivBindingError(Kind::invalid_projection)));
    if (auto valid = db_app::validate_workspace_projection(*projection); !valid)
      co_return std::unexpected(DbPluginError(std::move(valid.error())));
  }
  auto client = db_sync::witness_endpoint_validate(request.witness, workspace);
  if (!client) co_return std::unexpected(DbPluginError::io(client.error().message));
  co_return std::move(*client);
}

// The preparation, the guarded run and the clean-up after the control lock is held.
async::Task<DbResult<RezavovivTokenConfigurationResult>> configure_under_control(
    std::shared_ptr<DbRuntime> runtime, ReplicaConfigurationRequest request, std::string workspace,
    e2ee::RecoveryKey root_secret, db_sync::WorkspaceKeyRings shared_rings, std::uint64_t generation) {
  auto client = co_await check_before_work(runtime, request, workspace);
  if (!client) co_return std::unexpected(std::move(client.error()));
  async::CancelToken cancel;
  ReplicaConfigurationWork work{.workspace_id = workspace,
                                .witness = std::move(*client),
                                .projection = std::move(request.projection),
                                .root_secret = std::move(root_secret),
                                .shared_rings = std::move(shared_rings)};
  auto outcome = co_await run_guarded_configuration<bool>(
      runtime, generation, cancel, claim_local_rows_for_workspace(runtime, std::move(work), generation, cancel));
  if (auto abandoned = abandoned_configuration_error(outcome)) co_return std::unexpected(std::move(*abandoned));
  auto finished = std::get<DbResult<bool>>(std::move(outcome));
  if (!finished) co_return std::unexpected(std::move(finished.error()));
  co_return *finished ? RezavovivTokenConfigurationResult::account_mismatch
                      : RezavovivTokenConfigurationResult::configured;
}

async::Task<DbResult<RezavovivTokenConfigurationResult>> configure(std::shared_ptr<DbRuntime> runtime,
                                                                   std::shared_ptr<E2eeSecrets> secrets,
                                                                   ReplicaConfigurationRequest request) {
  const auto generation = begin_rezavoviv_configuration(*runtime);
  auto workspace = e2ee::e2ee_account_id_parse(request.workspace_id);
  if (!workspace) co_return std::unexpected(DbPluginError::io(std::move(workspace.error())));
  auto root_secret = co_await load_e2ee_identity(*secrets, *workspace);
  if (!root_secret) co_return std::unexpected(DbPluginError::io(std::move(root_secret.error())));
  if (!*root_secret)
    co_return std::unexpected(
        DbPluginError::io("end-to-end encryption recovery key setup is required before sync can start"));
  std::set<std::string> shared;
  if (request.projection)
    for (const auto& entry : request.projection->workspaces)
      if (entry.kind == "shared") shared.insert(entry.id);
  auto rings = e2ee::open_workspace_key_grants(**root_secret, *workspace, std::move(shared), std::move(request.grants));
  if (!rings) co_return std::unexpected(DbPluginError::io(std::move(rings.error())));

  auto control = co_await acquire_rezavoviv_control(runtime);
  if (!control) co_return std::unexpected(std::move(control.error()));
  db_sync::WorkspaceKeyRings shared_rings;
  for (auto& [id, ring] : *rings) shared_rings.emplace(id, std::move(ring));
  auto configured = co_await configure_under_control(runtime, std::move(request), *workspace, std::move(**root_secret),
                                                     std::move(shared_rings), generation);
  // Whatever did not end configured leaves the encrypted-sync service reset (and, with a RezavOviv
  // runtime, that runtime stopped with its configuration cleared: none in local-only mode).
  if (!configured || *configured != RezavovivTokenConfigurationResult::configured) runtime->e2ee_sync()->replica_reset();
  co_return configured;
}

}  // namespace

async::Task<DbResult<bool>> claim_local_rows_for_workspace(std::shared_ptr<DbRuntime> runtime,
                                                           ReplicaConfigurationWork work, std::uint64_t generation,
                                                           async::CancelToken cancel) {
  const auto checkpoint = [&] { return check_rezavoviv_configuration(*runtime, generation, cancel); };
  if (auto current = checkpoint(); !current) co_return std::unexpected(std::move(current.error()));
  // No recovery driver runs in local-only mode, and no RezavOviv runtime is there to stop.
  if (runtime->e2ee_sync()->replica_is_active()) runtime->e2ee_sync()->replica_reset();
  if (auto current = checkpoint(); !current) co_return std::unexpected(std::move(current.error()));
  if (auto installed = co_await install_workspace_key(runtime, work.workspace_id, work.root_secret,
                                                      std::move(work.shared_rings));
      !installed)
    co_return std::unexpected(std::move(installed.error()));
  if (auto open = check_cancel(cancel); !open) co_return std::unexpected(std::move(open.error()));
  if (auto ready = co_await db_runtime_ready(runtime); !ready) co_return std::unexpected(std::move(ready.error()));

  {
    // The claim and the projection rewrite the workspace columns: no statement command runs meanwhile.
    auto gate = co_await runtime->data_access_gate().write();
    auto claimed = co_await runtime->db().run(
        [&](db_core::Connection& conn) { return claim_rows(conn, work.workspace_id, cancel); });
    if (!claimed) {
      if (claimed.error().kind() == Kind::claim_cancelled)
        co_return std::unexpected(DbPluginError(DbPluginError::RezavovivConfigurationCancelled{}));
      if (claim_refused(claimed.error())) co_return true;
      co_return std::unexpected(DbPluginError(std::move(claimed.error())));
    }
    if (auto current = checkpoint(); !current) co_return std::unexpected(std::move(current.error()));
    if (work.projection) {
      auto applied = co_await runtime->db().run([&](db_core::Connection& conn) {
        return db_app::rezavoviv_projection_apply(conn, *work.projection, cancel);
      });
      if (!applied) co_return std::unexpected(DbPluginError(std::move(applied.error())));
      if (auto current = checkpoint(); !current) co_return std::unexpected(std::move(current.error()));
    }
  }

  auto rings = runtime->e2ee_sync()->e2ee_key_map();
  if (!rings->contains(work.workspace_id))
    co_return std::unexpected(DbPluginError(DbPluginError::E2eeRecoveryKeyRequired{}));
  auto clients = witness_clients_for(*rings, work.witness);
  if (!clients) co_return std::unexpected(std::move(clients.error()));
  if (auto published = co_await publish_pending_changes(*runtime, rings, cancel); !published)
    co_return std::unexpected(std::move(published.error()));
  if (auto open = check_cancel(cancel); !open) co_return std::unexpected(std::move(open.error()));
  if (auto synced = co_await initialise_witnesses(*runtime, *clients, rings, generation, cancel); !synced)
    co_return std::unexpected(std::move(synced.error()));
  if (auto current = checkpoint(); !current) co_return std::unexpected(std::move(current.error()));
  activate_replica_configuration(*runtime, std::move(*clients));
  co_return false;
}

async::Task<DbResult<RezavovivTokenConfigurationResult>> configure_e2ee_replica(std::shared_ptr<DbRuntime> runtime,
                                                                                std::shared_ptr<E2eeSecrets> secrets,
                                                                                ReplicaConfigurationRequest request) {
  auto configured = co_await configure(runtime, std::move(secrets), std::move(request));
  runtime->record_configuration_outcome(
      kStep, configured ? std::expected<void, std::string>{} : std::unexpected(configured.error().to_string()));
  co_return configured;
}

}  // namespace db_plugin
