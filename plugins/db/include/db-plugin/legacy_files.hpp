#pragma once
// The directories the legacy import reads, and the refused form of the legacy-file cleanup's outcome.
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

// A cleanup outcome: its status, the files it would delete and the cleanup's own run value.
template <class Run>
struct LegacyCleanupOutcome {
  LegacyCleanupStatus status;
  std::vector<std::filesystem::path> files_to_delete;
  Run run;
};

// A cleanup that must not run: nothing available, nothing to delete, the reason as blocking reason.
template <class Run>
LegacyCleanupOutcome<Run> blocked_cleanup_outcome(std::string reason, std::string source_root, Run run,
                                                  bool migration_ready) {
  LegacyCleanupStatus status{.migration_ready = migration_ready,
                             .source_root = std::move(source_root),
                             .blocking_reason = std::move(reason)};
  return LegacyCleanupOutcome<Run>{std::move(status), {}, std::move(run)};
}

}  // namespace db_plugin
