#include "db-plugin/rezavoviv_witness.hpp"

#include "db-sync/e2ee_sync/reconcile.hpp"

namespace db_plugin {

async::Task<DbResult<void>> e2ee_witness_initialize(std::shared_ptr<DbRuntime> runtime,
                                                    const db_sync::WitnessClient& client,
                                                    db_sync::SharedKeyRings rings, db_sync::CancelSignal cancel,
                                                    ReplicaProgressReporter* progress) {
  const auto ring = rings ? rings->find(client.workspace_id) : db_sync::WorkspaceKeyRings::const_iterator{};
  if (!rings || ring == rings->end()) {
    co_return std::unexpected(DbPluginError::io("E2EE freshness witnesses do not match configured workspaces"));
  }
  std::function<void()> on_pass;
  std::function<void(std::uint64_t)> on_published;
  if (progress) {
    // Published counts add to those of the workspaces before this one.
    const auto before = progress->current().witness_records_published;
    on_published = [progress, before](std::uint64_t published) {
      progress->update([&](ReplicaConfigurationProgress& p) { p.witness_records_published = before + published; });
    };
    on_pass = [progress] {
      progress->update([](ReplicaConfigurationProgress& p) {
        p.phase = ReplicaConfigurationPhase::hydrating;
        ++p.hydration_pages;
      });
    };
  }
  const auto hydrate = db_sync::e2ee_witness_hydrate_step(runtime->db(), rings,
                                                          runtime->e2ee_sync()->cooperative_context(cancel), on_pass);
  auto synced =
      co_await db_sync::witness_sync_run(client, runtime->db(), ring->second, hydrate, cancel, std::move(on_published));
  if (!synced) co_return std::unexpected(DbPluginError::io(std::move(synced.error().message)));
  co_return DbResult<void>{};
}

}  // namespace db_plugin
