#pragma once
// The cloud-sync records that cross the plugin's command boundary: the runtime configuration read
// from configure_rezavoviv's `configJson`, and the runtime status that get_rezavoviv_status writes.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <json/schema.hpp>
#include <nlohmann/json.hpp>

#include "db-app/rezavoviv_config.hpp"
#include "db-app/rezavoviv_recovery.hpp"
#include "db-app/sync_results.hpp"
#include "db-core/rezavoviv/state.hpp"
#include "rezavoviv/error.hpp"

namespace db_plugin {

// Reads the whole text as one configuration; the error is the reader's message followed by
// " at line <L> column <C>" ("missing field `auth` at line 1 column 46").
std::expected<db_app::RezavovivRuntimeConfig, std::string> read_rezavoviv_runtime_config(std::string_view config_json);

// The activity records are the runtime state record's (libs/db-core's sync members).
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

// The status as a JSON object of its 13 members (objects keep their keys in byte order), to which
// get_rezavoviv_status adds members of its own.
nlohmann::json write_rezavoviv_status(const RezavovivStatus& status);

// The phase's external name, as a JSON string: "need_first_logout" ... "need_transport_resume".
nlohmann::json recovery_phase_name(db_app::RezavovivRecoveryPhase phase);

}  // namespace db_plugin
