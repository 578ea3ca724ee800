#pragma once
// RezavovivRuntime: the one object through which the database keeps itself synchronised through the
// sync extension. It stores the configuration, starts the network session and the background loop,
// runs manual passes, stops, suspends, and reports its status. Lock order, never reversed: the
// operation lock, the sync lock, then (briefly, never across a wait) the state mutex or the hook slot.
//
// The locks, the loop's wake-up and the state record are the handle's sync members
// (db_core::rezavoviv_ops::SyncMembers): the operation lock is `outer_lock`, the sync lock `inner_lock`,
// the wake-up `wake` (given by rezavoviv_runtime_nudge), the record `runtime`. The sync operations that
// work on the handle outside the runtime take the same locks, so a pass and such an operation never
// overlap. A runtime built without the handle's members keeps a set of its own.
//
// The extension's side (the connect sequence, one sync cycle, the session's clean-up, the unsent-changes
// probe, the statement interrupt) is the `RezavovivNetwork` the runtime is built with; a runtime built
// without one is in local-only mode.
#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>

#include "async/broadcast.hpp"
#include "async/core.hpp"
#include "async/mutex.hpp"
#include "async/notify.hpp"
#include "async/semaphore.hpp"
#include "async/task.hpp"
#include "db-change/change_notifier.hpp"
#include "db-core/rezavoviv/members.hpp"
#include "rezavoviv-runtime/background/timer_loop.hpp"
#include "rezavoviv-runtime/cycle.hpp"
#include "rezavoviv-runtime/error.hpp"
#include "rezavoviv-runtime/records.hpp"
#include "rezavoviv-runtime/state.hpp"

namespace rezavoviv_runtime {

template <class T>
using RuntimeResult = std::expected<T, RezavovivRuntimeError>;

// How long a stop waits for a pass that does not give up before it aborts the background task.
inline constexpr async::Duration kStopLimit = std::chrono::seconds(15);
inline constexpr async::Duration kYieldPeriod = std::chrono::milliseconds(25);

// The sync extension's side of the runtime: the connect sequence, the steps of a cycle, the teardown's
// network steps, the unsent-changes probe and the statement interrupt.
class RezavovivNetwork : public RezavovivCycleSteps {
 public:
  virtual bool extension_loaded() const = 0;
  // rezavoviv_network_connect: tables prepared, session initialised and authenticated; on failure
  // everything it did is cleaned up.
  virtual async::Task<RuntimeResult<void>> connect(const RezavovivRuntimeConfig& config) = 0;
  // The teardown's network steps, each run whatever the others gave: the session's clean-up
  // (`rezavoviv_network_cleanup_call`, only when `cleanup`), the sync connections terminated
  // (`rezavoviv_pool_teardown`) and the dedicated one closed. Each step's error.
  struct ReleaseSteps {
    std::optional<RezavovivRuntimeError> cleanup;
    std::optional<RezavovivRuntimeError> terminate;
    std::optional<RezavovivRuntimeError> close;
  };
  virtual async::Task<ReleaseSteps> release(bool cleanup) = 0;
  // "SELECT rezavoviv_network_logout()" on the dedicated connection, armed on the interrupt handle.
  virtual async::Task<RuntimeResult<void>> logout() = 0;
  // rezavoviv_probe_unsent_changes: no value when no sync connection is idle.
  virtual async::Task<SyncResult<std::optional<bool>>> probe_unsent_changes() = 0;
  // rezavoviv_interrupt_running: true when a network statement was registered.
  virtual bool interrupt_running() = 0;
};

struct RezavovivRuntimeParts {
  std::shared_ptr<RezavovivNetwork> network;  // none: local-only mode
  std::optional<db_change::ChangeNotifier> changes;
  std::optional<db_core::Db> pool;  // the sync pool the encrypted layer's hooks work on
  UniformDraw draw;  // the back-off's random source (default: a seeded generator)
  // The handle's sync members (ExtensionNetwork::members()); none: a set of the runtime's own.
  std::shared_ptr<db_core::rezavoviv_ops::SyncMembers> members;
};

class RezavovivRuntime : public std::enable_shared_from_this<RezavovivRuntime> {
 public:
  static std::shared_ptr<RezavovivRuntime> create(RezavovivRuntimeParts parts);
  RezavovivRuntime(const RezavovivRuntime&) = delete;
  RezavovivRuntime& operator=(const RezavovivRuntime&) = delete;

  bool rezavoviv_enabled() const { return network_ != nullptr; }
  bool extension_loaded() const { return network_ && network_->extension_loaded(); }
  RuntimeStateCell& state() { return members_->runtime; }
  // The locks, the wake-up and the state record; rezavoviv_runtime_nudge(members()) asks the loop for
  // an early cycle.
  db_core::rezavoviv_ops::SyncMembers& members() { return *members_; }
  HookSlot& hooks() { return *hooks_; }

  // The operation lock, asking its holder to yield at once and every 25 ms (the hooks' cancel request
  // and the statement interrupt) until it is free.
  async::Task<async::MutexGuard> acquire_operation_lock();

  // Stores a configuration without touching the network: `runtime_active` while running, connected or
  // holding a task; `invalid_sync_interval`.
  RuntimeResult<void> set_configuration(RezavovivRuntimeConfig config);
  // rezavoviv_runtime_configure: set_configuration under the operation lock (taken with preemption).
  async::Task<RuntimeResult<void>> configure(RezavovivRuntimeConfig config);
  // The snapshot for the status command; never waits for a lock.
  async::Task<RuntimeResult<RezavovivStatus>> runtime_status();

  // start_rezavoviv_runtime: the network brought up and the background loop spawned (local-only mode:
  // success, nothing started).
  async::Task<RuntimeResult<void>> start();
  // configure_and_connect: the configuration stored and the network brought up, no background loop
  // (`local_only`; `runtime_active` while running; leftovers torn down first).
  async::Task<RuntimeResult<void>> configure_and_connect(RezavovivRuntimeConfig config);
  // start_background: the loop spawned on a network already brought up (`local_only`, `not_started`,
  // `runtime_active` while an earlier loop task has not finished, `not_configured`); running: success.
  async::Task<RuntimeResult<void>> start_background();
  // rezavoviv_runtime_stop: torn down, the configuration kept.
  async::Task<RuntimeResult<void>> stop();
  // rezavoviv_runtime_suspend: torn down and the configuration and status forgotten (the activity log
  // stays), whatever the teardown returned.
  async::Task<RuntimeResult<void>> suspend();
  // rezavoviv_runtime_logout: the loop stopped, unless `discard_unsent` the unsent-changes guard
  // (`unsent_changes`, `local_status_busy` or the probe's error, the loop restarted), the session logged
  // out and torn down; a success forgets the configuration, the sync history and the activity log, a
  // failed logout statement is kept as the last error. The loop stays stopped after the logout ran.
  async::Task<RuntimeResult<void>> logout(bool discard_unsent);
  // rezavoviv_runtime_sync_now: one manual pass; both parts absent when nothing ran.
  async::Task<RuntimeResult<NetworkResult>> sync_now();

 private:
  explicit RezavovivRuntime(RezavovivRuntimeParts parts);
  void spawn_background_task(const RezavovivRuntimeConfig& config);
  bool has_background_task();
  // rezavoviv_runtime_stop_background: returns `network_initialized` as it was.
  async::Task<bool> stop_background();
  async::Task<RuntimeResult<void>> teardown();
  void yield_once();
  CycleContext cycle_context() const;
  // Cancels a manual pass that outlived the stop limit while a lifecycle operation waited for it.
  void abort_manual_pass();

  std::shared_ptr<RezavovivNetwork> network_;
  std::optional<db_change::ChangeNotifier> changes_;
  std::optional<db_core::Db> pool_;
  UniformDraw draw_;
  std::mutex manual_pass_mutex_;
  async::JoinHandle<PassOutcome>* manual_pass_ = nullptr;  // the running manual pass, under the mutex
  std::shared_ptr<db_core::rezavoviv_ops::SyncMembers> members_;
  std::shared_ptr<RuntimeStateCell> state_;  // aliases members_->runtime
  std::mutex task_mutex_;
  std::optional<async::JoinHandle<void>> background_join_;  // the spawned loop's, under the mutex
  std::shared_ptr<HookSlot> hooks_;  // aliases members_->hooks
  std::shared_ptr<std::atomic<std::uint64_t>> yield_requests_ = std::make_shared<std::atomic<std::uint64_t>>(0);
};

}  // namespace rezavoviv_runtime
