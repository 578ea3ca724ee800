#pragma once
// Opening the application database with the sync extension:
//
//   db_core::DbCoreConfig config{.max_connections = 4, .path = path,
//                                .rezavoviv = db_core::rezavoviv_ops::rezavoviv_sync_extension()};
//   auto db = co_await db_core::db_core_connect(std::move(config));
//
// Before the pool opens, the close hook is registered and the extension file installed in the cache
// folder; every new connection then loads it (checked against the bundled image's SHA-256), verifies it
// and initialises the tables of the cells (rezavoviv/load.hpp). The handle's SyncMembers are fresh.
#include "db-core/connect.hpp"

namespace db_core::rezavoviv_ops {

SyncExtensionSetup rezavoviv_sync_extension();

}  // namespace db_core::rezavoviv_ops
