#include "db-plugin/rezavoviv_sync_helpers.hpp"

#include "db-sync/e2ee_sync/key_install.hpp"

namespace db_plugin {

void nudge_sync(DbRuntime& runtime) {
  const auto& service = runtime.e2ee_sync();
  if (service->replica_is_active()) {
    service->request_replica_sync();
  } else {
    db_core::rezavoviv_ops::rezavoviv_runtime_nudge(runtime.rezavoviv()->members());  // nothing unless its loop runs
  }
}

bool finish_rezavoviv_activity(DbRuntime& runtime, std::string_view activity, std::string_view key) {
  const auto& service = runtime.e2ee_sync();
  if (!service->remove_rezavoviv_activity(activity, key)) return false;
  // The full-resync recovery's in-memory clock is moved here once the recovery driver joins the runtime.
  service->raise_rezavoviv_activity_changed();
  nudge_sync(runtime);
  return true;
}

DbResult<db_sync::WitnessClient> witness_client_for_workspace(const db_sync::WitnessClient& client,
                                                             std::string_view workspace_id) {
  auto bound = db_sync::witness_url_for_workspace(client, workspace_id);
  if (!bound) return std::unexpected(DbPluginError::io(bound.error().message));
  return std::move(*bound);
}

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

std::optional<e2ee::WorkspaceKey> workspace_key_for(const DbRuntime& runtime, std::string_view workspace_id) {
  return runtime.e2ee_sync()->e2ee_sync_workspace_lookup(workspace_id);
}

async::Task<DbResult<void>> install_workspace_key(std::shared_ptr<DbRuntime> runtime, std::string workspace_id,
                                                  const e2ee::RecoveryKey& root_secret,
                                                  db_sync::WorkspaceKeyRings rings) {
  auto installed = co_await db_sync::e2ee_install_workspace_keys(runtime->e2ee_sync(), runtime->db(),
                                                                 std::move(workspace_id), root_secret, std::move(rings));
  if (!installed) co_return std::unexpected(DbPluginError::io(std::move(installed.error().message)));
  co_return DbResult<void>{};
}

void activate_replica_configuration(DbRuntime& runtime, db_sync::WitnessClients witness_clients) {
  runtime.e2ee_sync()->replica_set_active(std::move(witness_clients));
}

bool claim_means_another_account(const RezavovivBindingError& error) {
  using Kind = RezavovivBindingError::Kind;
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

}  // namespace db_plugin
