#pragma once
// DbRuntime: the db plugin's one runtime record for the whole process, shared by every command, the
// start-up sequence and the hooks.
//
// The record holds the encrypted-sync service (created with the runtime) and the stop handles of its
// two background tasks, the encrypted replica sync loop and the witness watcher, the RezavOviv runtime
// (libs/rezavoviv-runtime; local-only mode when no extension network is given) with the service's hooks
// registered in it, and the RezavOviv control members: the control lock, the suspension generation
// (rezavoviv_guard.hpp), the activity lock that serialises activity begins, and the RezavOviv locks.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "async/clock.hpp"
#include "async/mutex.hpp"
#include "async/core.hpp"
#include "async/oneshot.hpp"
#include "async/once_cell.hpp"
#include "async/rw_lock.hpp"
#include "db-app/rezavoviv_config.hpp"
#include "db-core/db.hpp"
#include "db-sync/e2ee_sync/service.hpp"
#include "db-plugin/errors.hpp"
#include "db-plugin/renderer.hpp"
#include "db-plugin/rezavoviv_locks.hpp"
#include "db-plugin/running_statements.hpp"
#include "db-plugin/runtime/recovery_task.hpp"
#include "db-plugin/startup_status.hpp"
#include "db-plugin/suspension_generation.hpp"
#include "db-reactive/runtime.hpp"
#include "rezavoviv-runtime/runtime.hpp"

namespace db_plugin {

// The static RezavOviv configuration the app shell may hand to the plugin. The plugin only carries it to
// the start-up sequence, which gives it to the RezavOviv runtime.
using db_app::RezavovivRuntimeConfig;

// Removes one subscription from the live-query runtime (its errors are ignored by the callers).
using RemoveSubscription = std::function<async::Task<void>(std::string id)>;

// The session that a window's statements are bound to (a note window's), by web-view label; none for a
// window with the whole front-end surface.
using WindowSessionOf = std::function<std::optional<std::string>(std::string_view label)>;

class DbRuntime {
 public:
  // `network`: the sync extension's side of the RezavOviv runtime. None: the handle's own when it was
  // opened with the sync extension, otherwise the runtime runs in local-only mode.
  explicit DbRuntime(db_core::Db db, std::shared_ptr<rezavoviv_runtime::RezavovivNetwork> network = nullptr);
  DbRuntime(const DbRuntime&) = delete;
  DbRuntime& operator=(const DbRuntime&) = delete;
  // Empties the handle's hooks slot: the hooks hold the encrypted-sync service (its keys with it), and
  // the handle may outlive this runtime.
  ~DbRuntime();

  const db_core::Db& db() const { return db_; }
  // The encrypted-sync service of this runtime: activity registry, replica configuration, epochs.
  const std::shared_ptr<db_sync::E2eeSyncService>& e2ee_sync() const { return e2ee_sync_; }
  // Starts the encrypted replica sync loop and the witness watcher through `db_sync_spawn` (once; later
  // calls do nothing), on `fallback` when no runtime handle is there. Both stop when the runtime goes:
  // it holds their stop handles.
  void start_e2ee_sync_tasks(const std::optional<async::Executor>& fallback = std::nullopt);
  // The RezavOviv runtime: configured, started, stopped and suspended by the sync commands.
  const std::shared_ptr<rezavoviv_runtime::RezavovivRuntime>& rezavoviv() const { return rezavoviv_; }
  StartupTracker& startup() { return startup_; }
  const StartupTracker& startup() const { return startup_; }
  // Held shared by the data operations while they run, exclusively by steps that must run alone.
  // Fair: a waiting exclusive holder keeps later shared ones out.
  const async::RwLock& data_access_gate() const { return data_access_gate_; }
  RendererRegistry& renderers() { return renderers_; }
  // The front end's statement calls in flight, by web-view label.
  RunningStatements& running_statements() { return running_statements_; }

  // Serialises the operations that configure, start, stop or suspend RezavOviv, bind an account or
  // connect the library (`acquire_rezavoviv_control`, rezavoviv_guard.hpp).
  const async::Mutex& control_lock() const { return control_lock_; }
  // The suspension generation and its wake-all signal (rezavoviv_guard.hpp).
  const SuspensionGeneration& suspension_generation() const { return suspension_generation_; }
  SuspensionGeneration& suspension_generation() { return suspension_generation_; }
  // Serialises `begin_rezavoviv_activity` calls through their drains.
  const async::Mutex& activity_lock() const { return activity_lock_; }
  // The RezavOviv runtime handle's operation lock, sync gate and worker slot.
  RezavovivLocks& rezavoviv_locks() { return rezavoviv_locks_; }

  // The full-resync recovery: its progress record (read by the status), the lock a recovery step holds,
  // the epoch a reconfiguration or a stop moves on, and the slot of the one recovery task
  // (runtime/recovery_control.hpp starts and stops it).
  const std::shared_ptr<RecoveryProgressRecord>& recovery_progress() const { return recovery_progress_; }
  const std::shared_ptr<async::Mutex>& recovery_lock() const { return recovery_lock_; }
  const std::shared_ptr<RecoveryEpoch>& recovery_epoch() const { return recovery_epoch_; }
  RecoveryTaskSlot& recovery_tasks() { return recovery_tasks_; }

  // Set once at set-up, before any command runs.
  void bind_window_sessions(WindowSessionOf of) { window_session_of_ = std::move(of); }
  std::optional<std::string> window_session(std::string_view label) const {
    return window_session_of_ ? window_session_of_(label) : std::nullopt;
  }

  // The live-query runtime, once set-up has started it (until then renderers have no subscriptions),
  // and the removal the renderers' clean-up uses.
  void attach_live_queries(std::shared_ptr<db_reactive::LiveQueryRuntime> live, RemoveSubscription remove);
  const std::shared_ptr<db_reactive::LiveQueryRuntime>& live_queries() const { return live_queries_; }
  const RemoveSubscription& remove_subscription() const { return remove_subscription_; }

  // The last RezavOviv configuration failure, "<step>: <error>", reported by the status.
  std::optional<std::string> last_configuration_error() const;
  // The same as the status's `configuration_error`: null, or the text as a JSON string.
  nlohmann::json configuration_error_value() const;
  // Called by the configuration steps ("start", "configure_replica", "configure_token", "configure") with
  // their outcome, the error's display text on failure. A failure replaces the kept text (warning "RezavOviv
  // configuration failed" with `step` and `error`); a success clears it (info "RezavOviv configuration
  // recovered" with `step` when there was one). The error text is redacted before it is logged or kept: a
  // sync error may quote the connection string with its credentials.
  void record_configuration_outcome(std::string_view step, const std::expected<void, std::string>& outcome);

  // The throttle of the focus-driven sync nudge: true (and now recorded) when no nudge was recorded in
  // the last 10 seconds.
  bool take_nudge_turn(async::TimePoint now);

 private:
  friend async::Task<DbResult<void>> db_runtime_ready(std::shared_ptr<DbRuntime> runtime);

  db_core::Db db_;
  std::shared_ptr<db_sync::E2eeSyncService> e2ee_sync_ = db_sync::E2eeSyncService::create();
  std::shared_ptr<rezavoviv_runtime::RezavovivRuntime> rezavoviv_;
  std::mutex e2ee_tasks_mutex_;
  std::optional<async::OneshotSender<std::monostate>> replica_sync_stop_;
  std::optional<async::OneshotSender<std::monostate>> witness_watch_stop_;
  StartupTracker startup_;
  async::RwLock data_access_gate_;
  async::OnceCell<std::monostate> schema_ready_;
  RendererRegistry renderers_;
  RunningStatements running_statements_;
  async::Mutex control_lock_;
  SuspensionGeneration suspension_generation_;
  async::Mutex activity_lock_;
  RezavovivLocks rezavoviv_locks_;
  std::shared_ptr<db_reactive::LiveQueryRuntime> live_queries_;
  RemoveSubscription remove_subscription_;
  WindowSessionOf window_session_of_;

  mutable std::mutex configuration_error_mutex_;
  std::optional<std::string> configuration_error_;

  std::mutex nudge_mutex_;
  std::optional<async::TimePoint> last_nudge_;

  std::shared_ptr<RecoveryProgressRecord> recovery_progress_ = std::make_shared<RecoveryProgressRecord>();
  std::shared_ptr<async::Mutex> recovery_lock_ = std::make_shared<async::Mutex>();
  std::shared_ptr<RecoveryEpoch> recovery_epoch_ = std::make_shared<RecoveryEpoch>();
  // Last, so it goes first: a registered task is told to stop before the rest of the runtime is dropped.
  RecoveryTaskSlot recovery_tasks_{recovery_progress_};
};

// The readiness gate every command that touches the database awaits first: applies the schema
// migrations once per process. Concurrent callers wait for the one attempt running; a failed attempt
// leaves the gate closed and the next caller in line makes its own. Migration progress goes to the
// start-up status (which ignores it once start-up has ended).
async::Task<DbResult<void>> db_runtime_ready(std::shared_ptr<DbRuntime> runtime);

// db_app::retained_session_ids (live sessions and those deleted after `deleted_after_ms`), once the
// database is ready, read under the data access gate (shared); a database that cannot be made ready or
// read answers its error.
async::Task<DbResult<std::vector<std::string>>> retained_session_ids(std::shared_ptr<DbRuntime> runtime,
                                                                    std::uint64_t deleted_after_ms);

}  // namespace db_plugin
