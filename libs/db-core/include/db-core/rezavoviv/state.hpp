#pragma once
// The cloud-sync runtime's state record, one per sync-capable database handle (SyncMembers::runtime).
// The runtime fills it; the sync operations read its cancel callback and reset it after a failed start.
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "rezavoviv/error.hpp"
#include "rezavoviv/network_results.hpp"
#include "rezavoviv/runtime_config.hpp"

namespace db_core::rezavoviv_ops {

struct RezavovivRuntimeState {
  std::optional<::rezavoviv::RezavovivRuntimeConfig> config;
  bool running = false;
  bool network_initialized = false;
  std::optional<std::string> last_error;
  std::optional<::rezavoviv::RezavovivErrorKind> last_error_kind;
  std::uint32_t consecutive_failures = 0;
  std::optional<::rezavoviv::NetworkResult> last_sync;
  std::optional<std::uint64_t> last_sync_at_ms;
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

// Back to not started: not running, no network session, the background task let go (its stop called),
// no unsent-changes outcome. The configuration and the failure history stay.
void rezavoviv_reset_runtime_state(RuntimeStateCell& cell);

}  // namespace db_core::rezavoviv_ops
