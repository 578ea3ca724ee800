#pragma once
// The status snapshot the cloud-sync runtime reports and the front end reads (`get_rezavoviv_status`
// writes it as a JSON object of its 13 members). Its activity entries are the state record's
// (db_core::rezavoviv_ops).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <json/schema.hpp>

#include "db-core/rezavoviv/state.hpp"
#include "rezavoviv/error.hpp"
#include "rezavoviv/network_results.hpp"

namespace rezavoviv_runtime {

using db_core::rezavoviv_ops::RezavovivActivityEntry;
using db_core::rezavoviv_ops::RezavovivActivityStatus;
using db_core::rezavoviv_ops::RezavovivActivityTrigger;
using rezavoviv::NetworkResult;
using rezavoviv::RezavovivErrorKind;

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
