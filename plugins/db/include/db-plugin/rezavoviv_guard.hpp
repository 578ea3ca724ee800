#pragma once
// The RezavOviv configuration guard: long configurations (the encrypted replica's, the token's) give
// way cooperatively when something newer happens. A configuration takes a new suspension generation
// when it begins; a later configuration, a suspension or a stop moves the generation on, and a RezavOviv
// activity declared by the front end defers it. The configuration's work checks the guard at its
// checkpoints (`check_rezavoviv_configuration`) and runs raced against both watchers
// (`run_guarded_configuration`), with the priority generation > activity > work.
#include <cstdint>
#include <memory>
#include <utility>
#include <variant>

#include <boost/asio/this_coro.hpp>

#include "async/core.hpp"
#include "async/mutex.hpp"
#include "async/select.hpp"
#include "async/task.hpp"
#include "db-plugin/errors.hpp"
#include "db-plugin/runtime.hpp"
#include "db-sync/e2ee_sync/preemptible.hpp"
#include "db-sync/witness/error.hpp"

namespace db_plugin {

using db_sync::CancelSignal;

// A new generation (every waiter woken); the value is the configuration's expected generation, and
// any configuration still running under an older one gives way.
std::uint64_t begin_rezavoviv_configuration(DbRuntime& runtime);
// The generation moved on without a new configuration (suspensions, stop, library connection).
void invalidate_rezavoviv_configuration(DbRuntime& runtime);
std::uint64_t current_rezavoviv_generation(const DbRuntime& runtime);

// "rezavoviv_configuration_cancelled" when the generation moved away from `expected`; otherwise
// "E2EE witness request cancelled" when the work's signal is set; otherwise success.
DbResult<void> check_rezavoviv_configuration(const DbRuntime& runtime, std::uint64_t expected,
                                             const CancelSignal& cancel);

// The control lock, or "rezavoviv_activity_deferred" when an activity is registered before the wait,
// while waiting (examined before the lock on every wake-up) or once the lock is obtained (released
// again then).
async::Task<DbResult<async::MutexGuard>> acquire_rezavoviv_control(std::shared_ptr<DbRuntime> runtime);

// The outcome of a guarded run.
struct GenerationChanged {};
struct ActivityDeferred {};
template <class T>
using GuardedOutcome = std::variant<GenerationChanged, ActivityDeferred, T>;

// The error a command reports for an abandoned run: "rezavoviv_configuration_cancelled" or
// "rezavoviv_activity_deferred"; none for a finished one.
template <class T>
std::optional<DbPluginError> abandoned_configuration_error(const GuardedOutcome<T>& outcome) {
  if (std::holds_alternative<GenerationChanged>(outcome)) return DbPluginError(DbPluginError::RezavovivConfigurationCancelled{});
  if (std::holds_alternative<ActivityDeferred>(outcome)) return DbPluginError(DbPluginError::RezavovivActivityDeferred{});
  return std::nullopt;
}

namespace detail {
// The decision once the race is woken, examined in priority order: a generation that moved on, then a
// registered activity, then the finished work (even a successful one loses to either).
GuardedOutcome<std::monostate> guarded_priority(const DbRuntime& runtime, std::uint64_t expected);
DbPluginError joined_work_error(const async::JoinError& error);
}  // namespace detail

// Runs `work` (which tests `cancel` at its checkpoints) on this task's strand, raced against the
// generation watcher for `expected` and the activity watcher of the runtime's encrypted-sync service.
// When a watcher wins, `cancel` is set and the work is driven until it returns, its result dropped;
// the work is never abandoned in the middle of a step. A work that ends by an exception finishes with
// the I/O error of its text.
template <class T>
async::Task<GuardedOutcome<DbResult<T>>> run_guarded_configuration(std::shared_ptr<DbRuntime> runtime,
                                                                   std::uint64_t expected, CancelSignal cancel,
                                                                   async::Task<DbResult<T>> work) {
  auto running = async::spawn(co_await boost::asio::this_coro::executor, std::move(work));
  auto first = co_await async::select(wait_for_generation_change(runtime->suspension_generation(), expected),
                                      db_sync::wait_for_rezavoviv_activity(runtime->e2ee_sync()), running.join());
  const auto decided = detail::guarded_priority(*runtime, expected);
  if (first.index() == 2 && std::holds_alternative<std::monostate>(decided)) {
    auto joined = std::get<2>(std::move(first));
    if (!joined) co_return DbResult<T>(std::unexpected(detail::joined_work_error(joined.error())));
    co_return std::move(*joined);
  }
  if (first.index() != 2) {
    cancel.cancel();
    (void)co_await running.join();
  }
  if (std::holds_alternative<GenerationChanged>(decided) || first.index() == 0) co_return GenerationChanged{};
  co_return ActivityDeferred{};
}

}  // namespace db_plugin
