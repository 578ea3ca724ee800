#pragma once
// The start-up sequence the plugin's set-up spawns: migrations through the readiness gate, then the
// legacy import when it is still needed, then the static RezavOviv configuration when one was given;
// it ends with finish_startup (`ready`, or `failed` with the failing step's text).
#include <memory>
#include <optional>

#include "async/core.hpp"
#include "db-core/sqlite.hpp"
#include "db-plugin/errors.hpp"
#include "db-plugin/legacy_import.hpp"
#include "db-plugin/runtime.hpp"

namespace db_plugin {

// The importer version whose runs count.
using db_app::kLegacyImporterVersion;

// Whether the earlier file library still has to be imported: unless row `legacy_v1` has a latest run of
// this importer version, not a dry run, that ended (completed, with conflicts, with issues, or failed).
std::expected<bool, db_core::Error> legacy_import_pending(db_core::Connection& conn);
// Whether the legacy data counts as migrated: parity verified for this importer version, or a latest
// run that only left conflicts for the user.
std::expected<bool, db_core::Error> legacy_migration_ready(db_core::Connection& conn);

// `legacy_roots` gives the folders the legacy import reads (asked only while the import is needed).
async::Task<void> run_startup_sequence(std::shared_ptr<DbRuntime> runtime,
                                       std::optional<RezavovivRuntimeConfig> rezavoviv_config,
                                       LegacyRoots legacy_roots);

}  // namespace db_plugin
