#pragma once
// The directories the legacy import reads, and the records of the legacy-file cleanup (legacy_cleanup.hpp).
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <json/schema.hpp>
#include <storage/io_error.hpp>

#include "host/app_handle.hpp"

namespace db_plugin {

// The custom vault named by `vault_path` in the settings base's global.json, when there is one and it is
// another directory than the base (a leading "~" stands for the base itself), then the base. The base is
// created with its parents first. Problems with global.json only mean that there is no custom vault.
std::expected<std::vector<std::filesystem::path>, storage::IoError> legacy_import_roots(
    const std::optional<std::filesystem::path>& settings_base);
// The same for the application's settings base; "settings base unavailable" when it cannot be found.
std::expected<std::vector<std::filesystem::path>, storage::IoError> legacy_import_roots(const host::AppHandle& app);

// The legacy-file cleanup's status, written with its keys in this order.
struct LegacyCleanupStatus {
  bool migration_ready = false;
  bool migration_verified = false;
  bool available = false;
  bool already_cleaned = false;
  std::uint64_t file_count = 0;
  std::uint64_t total_bytes = 0;
  std::string source_root;
  std::optional<std::string> blocking_reason;

  bool operator==(const LegacyCleanupStatus&) const = default;
};

constexpr auto json_schema(json::tag<LegacyCleanupStatus>) {
  return json::record<LegacyCleanupStatus>(
      "LegacyCleanupStatus", json::field("migrationReady", &LegacyCleanupStatus::migration_ready),
      json::field("migrationVerified", &LegacyCleanupStatus::migration_verified),
      json::field("available", &LegacyCleanupStatus::available),
      json::field("alreadyCleaned", &LegacyCleanupStatus::already_cleaned),
      json::field("fileCount", &LegacyCleanupStatus::file_count),
      json::field("totalBytes", &LegacyCleanupStatus::total_bytes),
      json::field("sourceRoot", &LegacyCleanupStatus::source_root),
      json::field("blockingReason", &LegacyCleanupStatus::blocking_reason));
}

// A file the cleanup would delete: its path (the source root joined with the recorded path), the
// recorded path's components below the root, the digest the import recorded and the bytes read.
struct LegacyCleanupFile {
  std::filesystem::path path;
  std::vector<std::string> components;
  std::string sha256;
  std::uint64_t size = 0;
  bool operator==(const LegacyCleanupFile&) const = default;
};

// What the inspection found: the status the front end shows, the files a cleanup deletes (only when
// it may run), the state row's latest run id and the run's source root (set only when it may run).
struct LegacyCleanupPlan {
  LegacyCleanupStatus status;
  std::vector<LegacyCleanupFile> files;
  std::string run_id;
  std::filesystem::path source_root;
};

// A cleanup that must not run: nothing available, nothing to delete, the reason as blocking reason.
inline LegacyCleanupPlan blocked_cleanup_outcome(std::string reason, std::string source_root, std::string run_id,
                                                 bool migration_ready) {
  LegacyCleanupStatus status{.migration_ready = migration_ready,
                             .source_root = std::move(source_root),
                             .blocking_reason = std::move(reason)};
  return LegacyCleanupPlan{std::move(status), {}, std::move(run_id), {}};
}

// What `cleanup_legacy_files` deleted.
struct LegacyCleanupResult {
  std::uint64_t deleted_file_count = 0;
  std::uint64_t deleted_bytes = 0;
  bool operator==(const LegacyCleanupResult&) const = default;
};

constexpr auto json_schema(json::tag<LegacyCleanupResult>) {
  return json::record<LegacyCleanupResult>("LegacyCleanupResult",
                                           json::field("deletedFileCount", &LegacyCleanupResult::deleted_file_count),
                                           json::field("deletedBytes", &LegacyCleanupResult::deleted_bytes));
}

}  // namespace db_plugin
