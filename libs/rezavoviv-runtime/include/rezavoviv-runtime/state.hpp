#pragma once
// The runtime's shared state behind one mutex, the hook slot of the encrypted sync layer, and the
// bookkeeping of each pass's outcome. Every text that reaches `last_error` or the activity log is
// redacted first (tracing::redact_text): a sync error may quote a URL with its credentials.
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "async/oneshot.hpp"
#include "async/task.hpp"
#include "db-app/rezavoviv_config.hpp"
#include "db-sync/e2ee_sync/hooks.hpp"
#include "rezavoviv-runtime/error.hpp"
#include "rezavoviv-runtime/records.hpp"

namespace rezavoviv_runtime {

using db_app::RezavovivRuntimeConfig;

inline constexpr std::size_t kActivityLogLimit = 50;

// The stop sender (absent once signalled) and the join handle of a spawned background loop.
struct RezavovivBackgroundTask {
  std::optional<async::OneshotSender<std::monostate>> stop;
  async::JoinHandle<void> join;
};

struct RezavovivRuntimeState {
  std::optional<std::uint64_t> last_sync_at_ms;
  std::optional<RezavovivRuntimeConfig> config;
  std::optional<RezavovivBackgroundTask> background_task;
  std::deque<RezavovivActivityEntry> activity_log;  // oldest first
  std::optional<std::string> last_error;
  std::optional<NetworkResult> last_sync;
  std::uint32_t consecutive_failures = 0;
  bool running = false;
  bool network_initialized = false;
  std::optional<bool> has_unsent_changes;
  std::optional<RezavovivErrorKind> last_error_kind;
};

// The state and its mutex; `with` runs `f` on the state under the mutex (never across a wait).
class SharedRuntimeState {
 public:
  template <class F>
  decltype(auto) with(F&& f) {
    std::lock_guard lock(mutex_);
    return std::forward<F>(f)(state_);
  }

 private:
  std::mutex mutex_;
  RezavovivRuntimeState state_;
};

// The slot of the encrypted sync layer's hooks. With none registered the pause query answers false and
// the cancel request does nothing.
class HookSlot {
 public:
  void set(std::shared_ptr<db_sync::RezavovivReplicaHooks> hooks);
  std::shared_ptr<db_sync::RezavovivReplicaHooks> get() const;
  // rezavoviv_runtime_cancel_requested: the pause query's answer.
  bool cancel_requested() const;
  // rezavoviv_runtime_request_cancel: the hooks' cancel request, under the slot's lock.
  void request_cancel() const;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<db_sync::RezavovivReplicaHooks> hooks_;
};

// `invalid_sync_interval` for an interval of 0; otherwise the connection string trimmed of white space.
std::expected<RezavovivRuntimeConfig, RezavovivRuntimeError> normalize_runtime_config(RezavovivRuntimeConfig config);

// The configured retry budget of a background pass: `max_retries` when given (a negative value as 0),
// else 3.
std::uint64_t configured_max_retries(const RezavovivRuntimeConfig& config);

// Appends, dropping the oldest entry when 50 are held.
void push_activity_entry(RezavovivRuntimeState& state, RezavovivActivityEntry entry);

// The text as the status and the activity log show it.
std::string status_text(std::string_view text);

// Unix milliseconds of the wall clock, 0 before 1970.
std::uint64_t unix_now_ms();

// A finished pass: `last_sync` replaced; with a failure text the failure counted (its kind judged from
// the text), otherwise the error cleared and, in sync with nothing unsent, `last_sync_at_ms` set; an
// activity entry for a failure, a manual pass, moved bytes or rows, or the first completion after a
// progress or failed entry.
void rezavoviv_record_outcome(SharedRuntimeState& state, const NetworkResult& result, bool unsent,
                              RezavovivActivityTrigger trigger);

// A failed pass: the failure counted (saturating), its text and kind kept, a "failed" entry appended.
// Returns the new consecutive failure count.
std::uint32_t rezavoviv_record_failure(SharedRuntimeState& state, const rezavoviv::RezavovivError& error,
                                       RezavovivActivityTrigger trigger);

}  // namespace rezavoviv_runtime
