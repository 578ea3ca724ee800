#pragma once
// The cloud-sync runtime's state record, one per sync-capable database handle (SyncMembers::runtime),
// and its bookkeeping: configuration, the started-and-idle check, and each cycle's outcome (last error,
// failure count, last result, last in-sync time, a 50-entry activity log). The runtime builds the front
// end's status snapshot from it; the sync operations read its cancel callback and reset it after a
// failed start.
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <json/schema.hpp>

#include "rezavoviv/error.hpp"
#include "rezavoviv/network_results.hpp"
#include "rezavoviv/runtime_config.hpp"

namespace db_core::rezavoviv_ops {

enum class RezavovivActivityTrigger { background, manual };
enum class RezavovivActivityStatus { completed, progress, failed };

constexpr auto json_schema(json::tag<RezavovivActivityTrigger>) {
  return json::string_enum<RezavovivActivityTrigger>(
      {{"background", RezavovivActivityTrigger::background}, {"manual", RezavovivActivityTrigger::manual}});
}
constexpr auto json_schema(json::tag<RezavovivActivityStatus>) {
  return json::string_enum<RezavovivActivityStatus>({{"completed", RezavovivActivityStatus::completed},
                                                     {"progress", RezavovivActivityStatus::progress},
                                                     {"failed", RezavovivActivityStatus::failed}});
}

struct RezavovivActivityEntry {
  std::uint64_t timestamp_ms = 0;
  RezavovivActivityTrigger trigger = RezavovivActivityTrigger::background;
  RezavovivActivityStatus status = RezavovivActivityStatus::completed;
  std::uint64_t sent_bytes = 0;
  std::uint64_t received_bytes = 0;
  std::optional<std::string> error;  // the failed cycle's text

  bool operator==(const RezavovivActivityEntry&) const = default;
};

constexpr auto json_schema(json::tag<RezavovivActivityEntry>) {
  return json::record<RezavovivActivityEntry>(
      "RezavovivActivityEntry", json::field("timestamp_ms", &RezavovivActivityEntry::timestamp_ms),
      json::field("trigger", &RezavovivActivityEntry::trigger), json::field("status", &RezavovivActivityEntry::status),
      json::field("sent_bytes", &RezavovivActivityEntry::sent_bytes),
      json::field("received_bytes", &RezavovivActivityEntry::received_bytes),
      json::field("error", &RezavovivActivityEntry::error));
}

inline constexpr std::size_t kActivityLogLength = 50;

struct RezavovivRuntimeState {
  std::optional<::rezavoviv::RezavovivRuntimeConfig> config;
  bool running = false;
  bool network_initialized = false;
  std::optional<std::string> last_error;
  std::optional<::rezavoviv::RezavovivErrorKind> last_error_kind;
  std::uint32_t consecutive_failures = 0;  // saturates
  std::optional<::rezavoviv::NetworkResult> last_sync;
  std::optional<std::uint64_t> last_sync_at_ms;  // the latest cycle that ended fully in sync
  std::deque<RezavovivActivityEntry> activity_log;  // oldest first, at most kActivityLogLength
  // The outcome of the last check for unsent local changes; none before the first.
  std::optional<bool> has_unsent_changes;
  // Asked by long operations between their steps: true stops them. Empty: never cancelled.
  std::function<bool()> cancel_requested;
  // The background task's stop: called (and dropped) when the task is let go. Empty: no task.
  std::function<void()> stop_background;
};

// The record behind its lock; hold the lock only to read or write members, never across a wait.
struct RuntimeStateCell {
  mutable std::mutex mutex;
  RezavovivRuntimeState state;
};

// The one table sync carries: the encrypted replica's records, whose rows hold only sealed payloads.
// Every other table holds the library in plain text and never leaves, whatever a configuration names.
inline constexpr std::string_view kEncryptedReplicaTable = "e2ee_records";

// The refusals of the record's operations (the runtime shows them with its own error type):
// runtime_active "rezavoviv runtime is active; stop it first or use rezavoviv_reconfigure",
// runtime_not_started "rezavoviv runtime is not started", invalid_sync_interval "rezavoviv sync interval
// must be greater than 0", unsynced_table "rezavoviv syncs only the encrypted replica's records; the
// configuration names another table".
enum class RuntimeStateRefusal { runtime_active, runtime_not_started, invalid_sync_interval, unsynced_table };
std::string to_string(RuntimeStateRefusal refusal);

// The connection string without surrounding white space; an interval of 0 is refused, and so is a
// table list that enables any table but kEncryptedReplicaTable (entries left disabled are never synced).
std::expected<::rezavoviv::RezavovivRuntimeConfig, RuntimeStateRefusal> rezavoviv_config_normalize(
    ::rezavoviv::RezavovivRuntimeConfig config);
// Stores the normalised configuration and clears the last error, unless the runtime is running, has a
// network session or a background task.
std::expected<void, RuntimeStateRefusal> rezavoviv_runtime_configure(RuntimeStateCell& cell,
                                                                     ::rezavoviv::RezavovivRuntimeConfig config);
// Success when the network session is up and no background loop runs.
std::expected<void, RuntimeStateRefusal> rezavoviv_runtime_require_started_idle(const RuntimeStateCell& cell);

// A send part that is "synced" (any letter case) without a last failure.
bool rezavoviv_send_synced(const ::rezavoviv::NetworkResult& result);
// No send part or a "synced" one (any letter case) without a last failure, and a complete receive part
// without error or last failure.
bool rezavoviv_cycle_in_sync(const ::rezavoviv::NetworkResult& result);

// Appends, dropping the oldest entry of a full log.
void rezavoviv_activity_push(std::deque<RezavovivActivityEntry>& log, RezavovivActivityEntry entry);

// The texts kept in `last_error` and the activity log are redacted first (a sync error may quote a URL
// with its credentials).
// A finished cycle. `cycle_error` is the runtime's text for the problems the result reports (none when
// it reports none). Idle background cycles leave no log entry, except the first completed one after a
// progress or failed entry; manual cycles always do.
void rezavoviv_status_record_cycle(RuntimeStateCell& cell, const ::rezavoviv::NetworkResult& result, bool follow_up,
                                   RezavovivActivityTrigger trigger, std::optional<std::string> cycle_error);
// A failed cycle: counts it, keeps its text and kind, logs it. Returns the new failure count.
std::uint32_t rezavoviv_status_record_failure(RuntimeStateCell& cell, const ::rezavoviv::RezavovivError& error,
                                              RezavovivActivityTrigger trigger);

// Back to not started: not running, no network session, the background task let go (its stop called),
// no unsent-changes outcome. The configuration and the failure history stay.
void rezavoviv_reset_runtime_state(RuntimeStateCell& cell);

}  // namespace db_core::rezavoviv_ops
