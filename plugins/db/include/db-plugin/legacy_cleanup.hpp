#pragma once
// The removal of the earlier library's imported note and metadata files once their import is verified.
//
//   inspect_legacy_cleanup      reads the migration bookkeeping and re-hashes every candidate file: the
//                               status the front end shows and, when a cleanup may run, its files
//   get_legacy_cleanup_status   the inspection's status; takes no lock, writes nothing
//   cleanup_legacy_files        under legacy_import_lock: inspects, re-verifies every file, then in one
//                               write transaction checks that the state row still names the verified run,
//                               deletes the files, removes the folders left empty and records the phase
//                               "legacy_files_removed"
//   remove_emptied_directories  the folder pruning after the deletions
//
// Files are reached below the source root without following any symbolic link: every component is
// opened relative to its parent's descriptor with O_NOFOLLOW (storage/beneath.hpp), so a link inside
// the library never leads a read or a deletion outside it. Only re-hashed .md and .json files go.
#include <filesystem>
#include <memory>
#include <vector>

#include "async/core.hpp"
#include "db-core/sqlite.hpp"
#include "db-plugin/errors.hpp"
#include "db-plugin/legacy_files.hpp"
#include "db-plugin/runtime.hpp"

namespace db_plugin {

inline constexpr std::string_view kLegacyFilesRemovedPhase = "legacy_files_removed";

// The plan, or a database error (a missing "legacy_v1" row is the row-not-found error). A blocked
// cleanup is a plan with a blocking reason, not an error.
DbResult<LegacyCleanupPlan> inspect_legacy_cleanup(db_core::Connection& conn);

// Acts on a plan: zeros when already cleaned, its blocking reason as the error, otherwise every file
// re-hashed before any is deleted ("legacy file changed after cleanup verification: <path>"), then in
// one write transaction the guard (the state row still names the plan's run, parity verified, not yet
// cleaned; else "migration verification changed before cleanup could be recorded" with nothing
// deleted), the deletions, the pruning and the phase. The caller holds legacy_import_lock.
DbResult<LegacyCleanupResult> apply_legacy_cleanup(db_core::Connection& conn, const LegacyCleanupPlan& plan);

// inspect_legacy_cleanup, then apply_legacy_cleanup with its plan.
DbResult<LegacyCleanupResult> cleanup_legacy_files_on(db_core::Connection& conn);

async::Task<DbResult<LegacyCleanupStatus>> get_legacy_cleanup_status(std::shared_ptr<DbRuntime> runtime);

// With the data access gate held shared and legacy_import_lock held for its whole length.
async::Task<DbResult<LegacyCleanupResult>> cleanup_legacy_files(std::shared_ptr<DbRuntime> runtime);

// Each distinct folder below `root`, deepest first, and its parents up to (never including) the root,
// removed while empty; a folder that is the root, lies outside it, holds something or is a link ends
// its walk. Folders are reached from the root without following links. Never fails.
void remove_emptied_directories(const std::filesystem::path& root, std::vector<std::filesystem::path> folders);

}  // namespace db_plugin
