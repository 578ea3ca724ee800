#include "db-sync/e2ee_sync/key_install.hpp"

#include <db-app/e2ee/replica_storage.hpp>

namespace db_sync {

async::Task<std::expected<void, KeyInstallError>> e2ee_install_workspace_keys(std::shared_ptr<E2eeSyncService> service,
                                                                            db_core::Db db, std::string workspace_id,
                                                                            const e2ee::RecoveryKey& root_secret,
                                                                            WorkspaceKeyRings shared_rings) {
  if (auto installed = service->install_workspace_keys(workspace_id, root_secret, std::move(shared_rings)); !installed)
    co_return std::unexpected(KeyInstallError{installed.error().to_string()});
  const auto keys = service->e2ee_key_map();
  for (const auto& [id, ring] : *keys) {
    auto requeued = co_await db.run([&](db_core::Connection& conn) {
      return db_app::replica_requeue_unavailable_key(conn, id);
    });
    if (!requeued) co_return std::unexpected(KeyInstallError{requeued.error().to_string()});
  }
  service->request_replica_sync();
  co_return std::expected<void, KeyInstallError>{};
}

}  // namespace db_sync
