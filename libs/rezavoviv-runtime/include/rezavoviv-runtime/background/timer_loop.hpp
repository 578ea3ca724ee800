#pragma once
// The background scheduler: the task that runs a background pass at once, then once per interval, one
// second after local changes to a synced table, at once on a manual wake-up, and again after a back-off
// when a pass failed for a transient reason. It records each outcome with the trigger "background" and
// halts (`running` false) on an error that retries did not overcome.
//
// An error of a pass that the runtime itself asked to yield (a lifecycle operation's cancel request and
// statement interrupt, counted in `yield_requests`) is not a failure: the pass counts as deferred.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>

#include "async/broadcast.hpp"
#include "async/notify.hpp"
#include "async/oneshot.hpp"
#include "async/mutex.hpp"
#include "db-change/change_notifier.hpp"
#include "rezavoviv-runtime/background/retry.hpp"
#include "rezavoviv-runtime/state.hpp"

namespace rezavoviv_runtime {

inline constexpr async::Duration kFollowUpDelay = std::chrono::seconds(1);
inline constexpr async::Duration kCancelPeriod = std::chrono::milliseconds(25);

// A pass that synchronised: its merged result and whether local changes are still unsent.
struct FinishedPass {
  NetworkResult result;
  bool unsent = false;
};
// A pass that yielded (local activity, a hook's deferral, a withdrawn result).
struct DeferredPass {};
using PassOutcome = std::variant<FinishedPass, DeferredPass, rezavoviv::RezavovivError>;
// One run of the sync cycle with the runtime's handles.
using BackgroundPass = std::function<async::Task<PassOutcome>()>;

struct TimerLoopContext {
  std::set<std::string, std::less<>> tables;  // lower case
  std::optional<async::BroadcastReceiver<db_change::TableChange>> changes;
  std::shared_ptr<const async::Mutex> sync_lock;
  std::shared_ptr<const async::Notify> wake;  // the manual wake-up
  std::shared_ptr<RuntimeStateCell> state;
  std::shared_ptr<const HookSlot> hooks;
  // rezavoviv_interrupt_running: interrupts the registered network statement; true when one was.
  std::function<bool()> interrupt_running;
  // Moved on by every yield request of a lifecycle operation.
  std::shared_ptr<const std::atomic<std::uint64_t>> yield_requests;
  BackgroundPass pass;
  async::Duration interval{};
  std::uint64_t max_retries = 3;
  UniformDraw draw;
  async::OneshotReceiver<std::monostate> stop;
};

// The table-name set of a configuration: every `table_name`, enabled or not, in ASCII lower case.
std::set<std::string, std::less<>> synced_table_names(const RezavovivRuntimeConfig& config);

// Runs until the stop signal (sent, or its sender dropped) or a halt.
async::Task<void> rezavoviv_timer_loop(TimerLoopContext context);

// Whether a change queued now concerns a synced table (a lost-message report counts); never waits.
bool drain_table_changes(async::BroadcastReceiver<db_change::TableChange>& changes,
                         const std::set<std::string, std::less<>>& tables);

}  // namespace rezavoviv_runtime
