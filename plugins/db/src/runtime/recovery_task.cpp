#include "db-plugin/runtime/recovery_task.hpp"

#include <base/log.hpp>

#include "async/select.hpp"
#include "db-sync/e2ee_sync/preemptible.hpp"

namespace db_plugin {

namespace {

using namespace std::chrono_literals;

constexpr std::string_view kLogTarget = "db_plugin::recovery";
constexpr auto kAfterAdvance = 200ms;
constexpr auto kAfterWaitOrFailure = 5s;
constexpr auto kInterruptEvery = 25ms;
constexpr auto kWarnAgainAfter = std::chrono::hours(1);

// Completes once the epoch differs from `start`.
async::Task<void> epoch_moved(std::shared_ptr<RecoveryEpoch> epoch, std::uint64_t start) {
  while (true) {
    auto armed = epoch->changed.arm();
    if (epoch->value.load() != start) co_return;
    co_await armed.wait();
  }
}

async::Task<void> stop_fired(async::OneshotReceiver<std::monostate>& stop) { (void)co_await stop.recv(); }

// Races `work` against ticks of 25 ms (the first at once), interrupting at every tick.
template <class T>
async::Task<T> with_interrupts(async::Task<T> work, const std::function<void()>& interrupt) {
  auto running = async::spawn(std::move(work));
  while (true) {
    if (interrupt) interrupt();
    auto first = co_await async::select(running.join(), async::sleep(kInterruptEvery));
    if (first.index() == 0) {
      auto joined = std::get<0>(std::move(first));
      if constexpr (std::is_void_v<T>) {
        co_return;
      } else {
        if (!joined) co_return std::unexpected(DbPluginError::io(joined.error().to_string()));
        co_return std::move(*joined);
      }
    }
  }
}

std::string failure_text(const RecoveryStepRun& run, const DbPluginError& error) {
  std::optional<db_app::RezavovivRecoveryPhase> phase;
  {
    std::lock_guard lock(*run.phase_mutex);
    phase = *run.phase;
  }
  if (!phase) return error.to_string();
  return recovery_phase_title(*phase) + ": " + error.to_string();
}

}  // namespace

void RecoveryProgressRecord::begin(const std::string& generation) {
  std::lock_guard lock(mutex_);
  progress_ = {generation, std::nullopt, async::Clock::global().now(), false};
}
void RecoveryProgressRecord::clear() {
  std::lock_guard lock(mutex_);
  progress_ = {};
}
void RecoveryProgressRecord::restart(const std::string& generation) {
  std::lock_guard lock(mutex_);
  if (progress_.generation != generation) return;
  progress_.failed = false;
  progress_.started_at = async::Clock::global().now();
  progress_.error.reset();
}
void RecoveryProgressRecord::fail(const std::string& generation, const std::string& error) {
  std::lock_guard lock(mutex_);
  if (progress_.generation != generation) return;
  progress_.failed = true;
  progress_.error = error;
}
void RecoveryProgressRecord::finish(const std::string& generation) {
  std::lock_guard lock(mutex_);
  if (progress_.generation == generation) progress_ = {};
}
bool RecoveryProgressRecord::is_current(const std::string& generation) const {
  std::lock_guard lock(mutex_);
  return progress_.generation == generation;
}
RezavovivRecoveryProgress RecoveryProgressRecord::snapshot() const {
  std::lock_guard lock(mutex_);
  return progress_;
}
bool RecoveryProgressRecord::delayed(const std::string& generation, async::TimePoint now) const {
  std::lock_guard lock(mutex_);
  if (progress_.generation != generation) return false;
  if (progress_.failed) return true;
  return progress_.started_at && now - *progress_.started_at >= 60s;
}
std::optional<std::string> RecoveryProgressRecord::error_for(const std::string& generation) const {
  std::lock_guard lock(mutex_);
  if (progress_.generation != generation) return std::nullopt;
  return progress_.error;
}

bool RecoveryWarningThrottle::should_warn(const std::string& text, async::TimePoint now) {
  if (last_text_ == text && now - last_at_ < kWarnAgainAfter) return false;
  last_text_ = text;
  last_at_ = now;
  return true;
}

std::string recovery_phase_title(db_app::RezavovivRecoveryPhase phase) {
  using P = db_app::RezavovivRecoveryPhase;
  switch (phase) {
    case P::need_first_logout: return "NeedFirstLogout";
    case P::need_barrier_insert: return "NeedBarrierInsert";
    case P::need_barrier_confirm: return "NeedBarrierConfirm";
    case P::need_clean_receive: return "NeedCleanReceive";
    case P::need_witness_repair: return "NeedWitnessRepair";
    case P::need_barrier_cleanup: return "NeedBarrierCleanup";
    case P::need_transport_resume: return "NeedTransportResume";
  }
  return "Unknown";
}

async::Task<void> rezavoviv_recovery_task(RecoveryTaskInputs inputs, async::OneshotReceiver<std::monostate> stop) {
  enum class Interrupt { stop, epoch, activity };
  RecoveryWarningThrottle warnings;
  const auto& generation = inputs.generation;
  // Sleeps, ended early by the stop signal: false when it fired.
  const auto pause = [&](async::Duration length) -> async::Task<bool> {
    auto first = co_await async::select(stop_fired(stop), async::sleep(length));
    co_return first.index() == 1;
  };

  while (true) {
    if (inputs.epoch->value.load() != inputs.epoch_at_start) co_return;
    if (!inputs.progress->is_current(generation)) co_return;
    if (inputs.service->rezavoviv_activity_active()) {
      auto first = co_await async::select(stop_fired(stop), db_sync::wait_for_rezavoviv_idle(inputs.service));
      if (first.index() == 0) co_return;
      continue;
    }

    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    RecoveryStepRun run{cancelled, db_sync::CancelSignal{}, std::make_shared<std::mutex>(),
                        std::make_shared<std::optional<db_app::RezavovivRecoveryPhase>>()};
    auto step = async::spawn(inputs.step(run));
    auto first = co_await async::select(stop_fired(stop), epoch_moved(inputs.epoch, inputs.epoch_at_start),
                                        db_sync::wait_for_rezavoviv_activity(inputs.service), step.join());
    std::optional<Interrupt> interrupted;
    DbResult<RecoveryStepOutcome> outcome = RecoveryStepOutcome::stopped;
    if (first.index() == 3) {
      auto joined = std::get<3>(std::move(first));
      if (joined) {
        outcome = std::move(*joined);
      } else {
        outcome = std::unexpected(DbPluginError::io(joined.error().to_string()));
      }
    } else {
      interrupted = first.index() == 0 ? Interrupt::stop : first.index() == 1 ? Interrupt::epoch : Interrupt::activity;
      cancelled->store(true);
      run.token.cancel();
      const auto joined_step = [](async::JoinHandle<DbResult<RecoveryStepOutcome>> handle)
          -> async::Task<DbResult<RecoveryStepOutcome>> {
        auto joined = co_await handle.join();
        if (!joined) co_return std::unexpected(DbPluginError::io(joined.error().to_string()));
        co_return std::move(*joined);
      };
      outcome = co_await with_interrupts(joined_step(std::move(step)), inputs.interrupt);
      if (inputs.fence) co_await with_interrupts(inputs.fence(), inputs.interrupt);
      if (*interrupted != Interrupt::activity) co_return;
      // Cut short by an activity: a completed recovery still counts; anything else runs again once the
      // activity has ended, with no failure, warning or pause.
      if (!outcome || *outcome != RecoveryStepOutcome::completed) continue;
    }

    if (!outcome) {
      const auto text = failure_text(run, outcome.error());
      inputs.progress->fail(generation, text);
      if (warnings.should_warn(text, async::Clock::global().now())) {
        std::optional<db_app::RezavovivRecoveryPhase> phase;
        {
          std::lock_guard lock(*run.phase_mutex);
          phase = *run.phase;
        }
        base::log::warn(kLogTarget, "RezavOviv recovery remains pending",
                        {{"error", outcome.error().to_string()},
                         {"phase", phase ? "Some(" + recovery_phase_title(*phase) + ")" : std::string("None")},
                         {"generation", generation}});
      }
      if (!co_await pause(kAfterWaitOrFailure)) co_return;
      continue;
    }
    switch (*outcome) {
      case RecoveryStepOutcome::advanced:
        inputs.progress->restart(generation);
        if (!co_await pause(kAfterAdvance)) co_return;
        break;
      case RecoveryStepOutcome::waiting:
        if (!co_await pause(kAfterWaitOrFailure)) co_return;
        break;
      case RecoveryStepOutcome::stopped:
        break;  // again at once; an activity is waited for at the loop's checks
      case RecoveryStepOutcome::completed:
        inputs.progress->finish(generation);
        co_return;
    }
  }
}

RecoveryTaskSlot::~RecoveryTaskSlot() {
  progress_->clear();
  if (!handle_) return;
  if (handle_->stop) (void)std::move(*handle_->stop).send(std::monostate{});
  handle_->join.detach();
}

async::Task<void> RecoveryTaskSlot::stop_handle(Handle handle) {
  if (handle.stop) (void)std::move(*handle.stop).send(std::monostate{});
  auto joined = co_await handle.join.join();
  if (!joined && joined.error().kind == async::JoinError::Kind::panicked)
    base::log::warn(kLogTarget, "RezavOviv recovery task failed while stopping", {{"error", joined.error().to_string()}});
}

async::Task<void> RecoveryTaskSlot::start(RecoveryTaskInputs inputs) {
  auto guard = co_await lock_.lock();
  progress_->clear();
  if (auto old = std::exchange(handle_, std::nullopt)) co_await stop_handle(std::move(*old));
  progress_->begin(inputs.generation);
  auto [stop, receive] = async::oneshot<std::monostate>();
  auto join = async::spawn(rezavoviv_recovery_task(std::move(inputs), std::move(receive)));
  handle_.emplace(Handle{std::move(stop), std::move(join)});
}

async::Task<void> RecoveryTaskSlot::stop() {
  auto guard = co_await lock_.lock();
  progress_->clear();
  if (auto old = std::exchange(handle_, std::nullopt)) co_await stop_handle(std::move(*old));
}

}  // namespace db_plugin
