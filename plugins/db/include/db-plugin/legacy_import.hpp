#pragma once
// The import of the earlier file library as the plugin runs it: one run at a time in the whole process
// (start-up and `run_legacy_import` alike), and the report of the latest real run.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <db-app/legacy_import.hpp>
#include <json/schema.hpp>
#include <storage/io_error.hpp>

#include "async/core.hpp"
#include "async/mutex.hpp"
#include "db-core/db.hpp"
#include "db-plugin/errors.hpp"
#include "db-plugin/runtime.hpp"

namespace db_plugin {

// The row "legacy_v1" of storage_migration_state.
struct StorageMigrationState {
  std::string phase;
  std::string latest_run_id;
  bool parity_verified = false;
  std::optional<std::string> cutover_at;
  std::optional<std::string> rollback_until;
  std::string last_error;
  std::string updated_at;
  bool operator==(const StorageMigrationState&) const = default;
};

struct LegacyImportRun {
  std::string id;
  std::int64_t importer_version = 0;
  std::string source_root;
  bool dry_run = false;
  std::string status;
  std::int64_t discovered_count = 0, imported_count = 0, matched_count = 0, skipped_count = 0, conflict_count = 0,
               error_count = 0;
  std::string started_at;
  std::optional<std::string> completed_at;
  std::string error;
  bool operator==(const LegacyImportRun&) const = default;
};

struct LegacyImportItemReport {
  std::string source_path, source_kind, source_sha256, status;
  std::int64_t discovered_count = 0, imported_count = 0, matched_count = 0, skipped_count = 0, conflict_count = 0;
  std::string error;
  bool operator==(const LegacyImportItemReport&) const = default;
};

struct LegacyImportTargetReport {
  std::string source_path, table_name, target_id, status, error;
  bool operator==(const LegacyImportTargetReport&) const = default;
};

struct LegacyImportReport {
  StorageMigrationState state;
  std::optional<LegacyImportRun> latest_run;
  std::vector<LegacyImportItemReport> items;
  std::vector<LegacyImportTargetReport> targets;
};

constexpr auto json_schema(json::tag<StorageMigrationState>) {
  using S = StorageMigrationState;
  return json::record<S>("StorageMigrationState", json::field("phase", &S::phase),
                         json::field("latestRunId", &S::latest_run_id),
                         json::field("parityVerified", &S::parity_verified), json::field("cutoverAt", &S::cutover_at),
                         json::field("rollbackUntil", &S::rollback_until), json::field("lastError", &S::last_error),
                         json::field("updatedAt", &S::updated_at));
}

constexpr auto json_schema(json::tag<LegacyImportRun>) {
  using R = LegacyImportRun;
  return json::record<R>(
      "LegacyImportRun", json::field("id", &R::id), json::field("importerVersion", &R::importer_version),
      json::field("sourceRoot", &R::source_root), json::field("dryRun", &R::dry_run), json::field("status", &R::status),
      json::field("discoveredCount", &R::discovered_count), json::field("importedCount", &R::imported_count),
      json::field("matchedCount", &R::matched_count), json::field("skippedCount", &R::skipped_count),
      json::field("conflictCount", &R::conflict_count), json::field("errorCount", &R::error_count),
      json::field("startedAt", &R::started_at), json::field("completedAt", &R::completed_at),
      json::field("error", &R::error));
}

constexpr auto json_schema(json::tag<LegacyImportItemReport>) {
  using I = LegacyImportItemReport;
  return json::record<I>(
      "LegacyImportItemReport", json::field("sourcePath", &I::source_path), json::field("sourceKind", &I::source_kind),
      json::field("sourceSha256", &I::source_sha256), json::field("status", &I::status),
      json::field("discoveredCount", &I::discovered_count), json::field("importedCount", &I::imported_count),
      json::field("matchedCount", &I::matched_count), json::field("skippedCount", &I::skipped_count),
      json::field("conflictCount", &I::conflict_count), json::field("error", &I::error));
}

constexpr auto json_schema(json::tag<LegacyImportTargetReport>) {
  using T = LegacyImportTargetReport;
  return json::record<T>("LegacyImportTargetReport", json::field("sourcePath", &T::source_path),
                         json::field("tableName", &T::table_name), json::field("targetId", &T::target_id),
                         json::field("status", &T::status), json::field("error", &T::error));
}

constexpr auto json_schema(json::tag<LegacyImportReport>) {
  using L = LegacyImportReport;
  return json::record<L>("LegacyImportReport", json::field("state", &L::state),
                         json::field("latestRun", &L::latest_run), json::field("items", &L::items),
                         json::field("targets", &L::targets));
}

// The state, the run it names (none when the id is empty or names no run), that id's items by source
// path and its targets by table, target id and source path.
std::expected<LegacyImportReport, db_core::Error> read_legacy_import_report(db_core::Connection& conn);

// The items of the run `run_id` (a check's too) by source path; none for an id that names no run.
std::expected<std::vector<LegacyImportItemReport>, db_core::Error> read_legacy_import_items(db_core::Connection& conn,
                                                                                          const std::string& run_id);

// One holder in the whole process: every import run and every legacy-file cleanup waits for the one
// before it without blocking a thread.
const async::Mutex& legacy_import_lock();

// One import run on a connection of the pool, after every run started before it in this process.
async::Task<std::expected<std::string, db_app::LegacyImportError>> legacy_import_one_at_a_time(
    db_core::Db db, std::filesystem::path source_root, bool dry_run);

// `run_legacy_import`: again over the folder of the latest real run that recorded one ("no legacy
// import source has been recorded" when there is none), with the data access gate held shared.
async::Task<DbResult<std::string>> run_legacy_import(std::shared_ptr<DbRuntime> runtime, bool dry_run);

using LegacyRoots = std::function<std::expected<std::vector<std::filesystem::path>, storage::IoError>()>;

// The start-up step: while the import is still needed, one run per root; a run that needs attention is
// logged (the first such one becomes the latest run, parity unverified), a run that could not read its
// files ends the step, any other failure is the start-up's failure.
async::Task<DbResult<void>> startup_legacy_import(std::shared_ptr<DbRuntime> runtime, const LegacyRoots& roots);

}  // namespace db_plugin
