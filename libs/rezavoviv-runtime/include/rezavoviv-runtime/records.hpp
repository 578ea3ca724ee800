#pragma once
// The records the cloud-sync runtime reports: the activity log's entries and the status snapshot the
// front end reads (`get_rezavoviv_status` writes it as a JSON object of its 13 members).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <json/schema.hpp>

#include "rezavoviv/error.hpp"
#include "rezavoviv/network_results.hpp"

namespace rezavoviv_runtime {

enum class RezavovivActivityTrigger { background, manual };
enum class RezavovivActivityStatus { completed, progress, failed };
using rezavoviv::RezavovivErrorKind;

constexpr auto json_schema(json::tag<RezavovivActivityTrigger>) {
  return json::string_enum<RezavovivActivityTrigger>(
      {{"background", RezavovivActivityTrigger::background}, {"manual", RezavovivActivityTrigger::manual}});
}
constexpr auto json_schema(json::tag<RezavovivActivityStatus>) {
  return json::string_enum<RezavovivActivityStatus>({{"completed", RezavovivActivityStatus::completed},
                                                     {"progress", RezavovivActivityStatus::progress},
                                                     {"failed", RezavovivActivityStatus::failed}});
}

using rezavoviv::NetworkResult;

struct RezavovivActivityEntry {
  std::uint64_t timestamp_ms = 0;
  RezavovivActivityTrigger trigger = RezavovivActivityTrigger::background;
  RezavovivActivityStatus status = RezavovivActivityStatus::completed;
  std::uint64_t sent_bytes = 0;
  std::uint64_t received_bytes = 0;
  std::optional<std::string> error;  // the failed cycle's text
};

constexpr auto json_schema(json::tag<RezavovivActivityEntry>) {
  return json::record<RezavovivActivityEntry>(
      "RezavovivActivityEntry", json::field("timestamp_ms", &RezavovivActivityEntry::timestamp_ms),
      json::field("trigger", &RezavovivActivityEntry::trigger), json::field("status", &RezavovivActivityEntry::status),
      json::field("sent_bytes", &RezavovivActivityEntry::sent_bytes),
      json::field("received_bytes", &RezavovivActivityEntry::received_bytes),
      json::field("error", &RezavovivActivityEntry::error));
}

// A snapshot of the sync runtime. Every member is written; an absent value as null.
struct RezavovivStatus {
  bool rezavoviv_enabled = false;
  bool extension_loaded = false;
  bool configured = false;
  bool running = false;
  bool network_initialized = false;
  bool activity_paused = false;
  std::optional<NetworkResult> last_sync;
  std::optional<std::uint64_t> last_sync_at_ms;
  std::optional<bool> has_unsent_changes;  // null: the runtime has no answer
  std::optional<std::string> last_error;
  std::optional<RezavovivErrorKind> last_error_kind;
  std::uint32_t consecutive_failures = 0;
  std::vector<RezavovivActivityEntry> activity_log;
};

constexpr auto json_schema(json::tag<RezavovivStatus>) {
  return json::record<RezavovivStatus>(
      "RezavovivStatus", json::field("rezavoviv_enabled", &RezavovivStatus::rezavoviv_enabled),
      json::field("extension_loaded", &RezavovivStatus::extension_loaded),
      json::field("configured", &RezavovivStatus::configured), json::field("running", &RezavovivStatus::running),
      json::field("network_initialized", &RezavovivStatus::network_initialized),
      json::field("activity_paused", &RezavovivStatus::activity_paused),
      json::field("last_sync", &RezavovivStatus::last_sync),
      json::field("last_sync_at_ms", &RezavovivStatus::last_sync_at_ms),
      json::field("has_unsent_changes", &RezavovivStatus::has_unsent_changes),
      json::field("last_error", &RezavovivStatus::last_error),
      json::field("last_error_kind", &RezavovivStatus::last_error_kind),
      json::field("consecutive_failures", &RezavovivStatus::consecutive_failures),
      json::field("activity_log", &RezavovivStatus::activity_log));
}

}  // namespace rezavoviv_runtime
