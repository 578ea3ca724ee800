#pragma once
// The start-up sequence the plugin's set-up spawns: migrations through the readiness gate, then the
// legacy import when it is still needed, then the static RezavOviv configuration when one was given;
// it ends with finish_startup (`ready`, or `failed` with the failing step's text).
#include <chrono>
#include <memory>
#include <optional>

#include "async/core.hpp"
#include "db-core/sqlite.hpp"
#include "db-plugin/errors.hpp"
#include "db-plugin/legacy_import.hpp"
#include "db-plugin/library_problem.hpp"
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

// How long start-up waits before it tries the migrations again on a full disk.
inline constexpr auto kFullDiskRetryWait = std::chrono::seconds(2);

// `legacy_roots` gives the folders the legacy import reads (asked only while the import is needed).
// `library`: the file start-up opened. One that did not open fails at once with its problem's sentence.
// Migrations that fail for a full disk are tried again every kFullDiskRetryWait (the problem reported
// meanwhile, cleared once they pass); for a damaged file the database handle refuses writes from then on
// and start-up fails with the sentence; for a newer build's migrations the problem is reported with
// their own text. After a successful start the library check runs in the background.
async::Task<void> run_startup_sequence(std::shared_ptr<DbRuntime> runtime,
                                       std::optional<RezavovivRuntimeConfig> rezavoviv_config,
                                       LegacyRoots legacy_roots, LibraryFile library = {});

// The quick check of the whole file (PRAGMA quick_check) on one pooled connection. A file found damaged
// (the check's answer is not "ok", or it fails as damaged): the handle refuses writes, the problem is
// reported and an error is logged. Ends with finish_library_check.
async::Task<void> check_library(std::shared_ptr<DbRuntime> runtime, std::string path);

}  // namespace db_plugin
