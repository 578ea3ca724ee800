#pragma once
// The one background task that carries a pending full-resync recovery to its end, and its control.
// The task runs recovery steps one after another: at once after a step stopped by a RezavOviv
// activity (no failure, warning or pause; it then waits for the activity to end), 200 ms after one that
// advanced, 5 s after one that waits or fails. It ends when the recovery completes, when its stop signal
// fires, when the recovery epoch moves on, or when the progress record no longer names its generation.
// A step is never dropped half-way: a stop, an epoch change or an activity sets the step's flag and
// signal, and the task drives the step to its end while interrupting the RezavOviv connection every
// 25 ms, then fences the connection's worker the same way.
//
// A failing step is recorded in the progress record ("<Phase>: <error>", the phase in CamelCase) and
// logged as "RezavOviv recovery remains pending" when its text differs from the last one logged, and
// at most hourly while it stays the same.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "async/clock.hpp"
#include "async/core.hpp"
#include "async/mutex.hpp"
#include "async/oneshot.hpp"
#include "db-app/rezavoviv_recovery.hpp"
#include "db-plugin/errors.hpp"
#include "db-sync/e2ee_sync/service.hpp"

namespace db_plugin {

// Advanced: work done, the next step after 200 ms; Waiting: nothing to do now, 5 s; Stopped: ended
// early without error (cancelled, or an activity); Completed: the recovery is over.
enum class RecoveryStepOutcome : std::uint8_t { advanced = 0, waiting = 1, stopped = 2, completed = 3 };

struct RezavovivRecoveryProgress {
  std::optional<std::string> generation;  // none: no task registered
  std::optional<std::string> error;       // the last failed step's text
  std::optional<async::TimePoint> started_at;
  bool failed = false;
  bool operator==(const RezavovivRecoveryProgress&) const = default;
};

// The progress record, each operation under its short-held lock; those taking a generation act only
// while the record names it.
class RecoveryProgressRecord {
 public:
  void begin(const std::string& generation);
  void clear();
  void restart(const std::string& generation);
  void fail(const std::string& generation, const std::string& error);
  void finish(const std::string& generation);
  bool is_current(const std::string& generation) const;
  RezavovivRecoveryProgress snapshot() const;
  // For the status, for the stored state's generation: failed, or 60 s or more since its progress.
  bool delayed(const std::string& generation, async::TimePoint now) const;
  std::optional<std::string> error_for(const std::string& generation) const;

 private:
  mutable std::mutex mutex_;
  RezavovivRecoveryProgress progress_;
};

// The warning rule of a failing recovery: warn for a new text, and again for the same one only after
// an hour.
class RecoveryWarningThrottle {
 public:
  bool should_warn(const std::string& text, async::TimePoint now);

 private:
  std::optional<std::string> last_text_;
  async::TimePoint last_at_{};
};

// The recovery epoch: moved on by a reconfiguration or a stop of RezavOviv; a task ends once it differs
// from the value it started with.
struct RecoveryEpoch {
  std::atomic<std::uint64_t> value{0};
  db_sync::WakeAllSignal changed;
  void bump() {
    value.fetch_add(1);
    changed.raise();
  }
};

// What one step is given: the task's flag (set when the step must end) and the run's signal; the step
// writes the phase it works on into `phase`, for the failure text.
struct RecoveryStepRun {
  std::shared_ptr<const std::atomic<bool>> cancelled;
  db_sync::CancelSignal token;
  std::shared_ptr<std::mutex> phase_mutex;
  std::shared_ptr<std::optional<db_app::RezavovivRecoveryPhase>> phase;
  // The task's flag: the run must end (a stop, an epoch change or an activity).
  bool stop_requested() const { return cancelled && cancelled->load(); }
  void set_phase(db_app::RezavovivRecoveryPhase p) const {
    std::lock_guard lock(*phase_mutex);
    *phase = p;
  }
};
using RecoveryStep = std::function<async::Task<DbResult<RecoveryStepOutcome>>(RecoveryStepRun)>;

struct RecoveryTaskInputs {
  std::string generation;
  std::uint64_t epoch_at_start = 0;
  std::shared_ptr<RecoveryEpoch> epoch;
  std::shared_ptr<RecoveryProgressRecord> progress;
  std::shared_ptr<const db_sync::E2eeSyncService> service;  // its activity registry
  RecoveryStep step;
  std::function<void()> interrupt;           // the RezavOviv connection's running statement
  std::function<async::Task<void>()> fence;  // completes once its worker finished what was queued
};

// "NeedFirstLogout" ... "NeedTransportResume".
std::string recovery_phase_title(db_app::RezavovivRecoveryPhase phase);

// The task body.
async::Task<void> rezavoviv_recovery_task(RecoveryTaskInputs inputs, async::OneshotReceiver<std::monostate> stop);

// At most one registered task: a start stops (and awaits) the one before; a stop awaits the end.
class RecoveryTaskSlot {
 public:
  explicit RecoveryTaskSlot(std::shared_ptr<RecoveryProgressRecord> progress) : progress_(std::move(progress)) {}
  ~RecoveryTaskSlot();  // signals a registered task to stop, without waiting

  async::Task<void> start(RecoveryTaskInputs inputs);
  async::Task<void> stop();
  bool registered() const { return handle_.has_value(); }

 private:
  struct Handle {
    std::optional<async::OneshotSender<std::monostate>> stop;
    async::JoinHandle<void> join;
  };
  static async::Task<void> stop_handle(Handle handle);

  async::Mutex lock_;
  std::shared_ptr<RecoveryProgressRecord> progress_;
  std::optional<Handle> handle_;
};

}  // namespace db_plugin
