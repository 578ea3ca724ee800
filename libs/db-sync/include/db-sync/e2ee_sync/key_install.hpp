#pragma once
// Installing key rings in the encrypted-sync service with what a changed ring owes the replica: the
// records the apply parked for a key the ring lacked ("unavailable_key") go back into the queue, and
// the replica loop is asked for a pass.
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include <async/core.hpp>
#include <db-core/db.hpp>
#include <e2ee/keys.hpp>

#include "db-sync/e2ee_sync/service.hpp"

namespace db_sync {

struct KeyInstallError {
  std::string message;  // the E2EE error's text, or the database error's
};

// `install_workspace_keys` (nothing changes when it fails), then the requeue of every workspace of the
// new map, each in its own transaction. A failed requeue is reported; the keys stay installed, and the
// start-up's requeue of every parked record retries it.
async::Task<std::expected<void, KeyInstallError>> e2ee_install_workspace_keys(std::shared_ptr<E2eeSyncService> service,
                                                                            db_core::Db db, std::string workspace_id,
                                                                            const e2ee::RecoveryKey& root_secret,
                                                                            WorkspaceKeyRings shared_rings);

}  // namespace db_sync
