#include "db-plugin/runtime/recovery_control.hpp"

#include "db-plugin/rezavoviv_fence.hpp"
#include "db-plugin/runtime/recovery_step.hpp"

namespace db_plugin {

namespace {

// What a task keeps from one step to the next.
struct TaskCarry {
  RecoveryWitnessProgress witness;
  bool receive_started = false;
};

// Coroutines of their own, with their arguments in their frames: the task's callables only start them.
async::Task<DbResult<RecoveryStepOutcome>> one_step(std::weak_ptr<DbRuntime> weak, std::shared_ptr<TaskCarry> carry,
                                                    std::shared_ptr<async::Mutex> lock,
                                                    RezavovivRuntimeConfig config, std::string generation,
                                                    RecoveryStepRun run) {
  auto owner = weak.lock();
  if (!owner) co_return RecoveryStepOutcome::stopped;  // the task ends at its next check
  // Named before the await: g++ 12 destroys a braced temporary inside a co_await expression twice.
  RecoveryStepContext context{.runtime = std::move(owner),
                              .recovery_lock = lock.get(),
                              .run = std::move(run),
                              .expected_generation = std::move(generation),
                              .config = std::move(config),
                              .witness_progress = &carry->witness,
                              .receive_started = &carry->receive_started};
  co_return co_await run_rezavoviv_recovery_step(std::move(context));
}

async::Task<void> fence_worker(std::weak_ptr<rezavoviv_runtime::RezavovivRuntime> weak) {
  if (auto held = weak.lock()) co_await fence_rezavoviv_worker(*held);
}

}  // namespace

async::Task<void> start_rezavoviv_recovery_task(std::shared_ptr<DbRuntime> runtime, RezavovivRuntimeConfig config,
                                                std::string generation, std::uint64_t epoch) {
  std::weak_ptr<DbRuntime> weak = runtime;
  auto carry = std::make_shared<TaskCarry>();
  auto lock = runtime->recovery_lock();
  RecoveryStep step = [weak, carry, lock, config, generation](RecoveryStepRun run) {
    return one_step(weak, carry, lock, config, generation, std::move(run));
  };
  std::weak_ptr<rezavoviv_runtime::RezavovivRuntime> rezavoviv = runtime->rezavoviv();
  auto interrupt = [weak] {
    if (auto owner = weak.lock()) owner->rezavoviv_locks().interrupt_worker();
  };
  auto fence = [rezavoviv] { return fence_worker(rezavoviv); };
  RecoveryTaskInputs inputs{.generation = std::move(generation),
                            .epoch_at_start = epoch,
                            .epoch = runtime->recovery_epoch(),
                            .progress = runtime->recovery_progress(),
                            .service = runtime->e2ee_sync(),
                            .step = std::move(step),
                            .interrupt = std::move(interrupt),
                            .fence = std::move(fence)};
  co_await runtime->recovery_tasks().start(std::move(inputs));
}

async::Task<void> stop_rezavoviv_recovery_task(std::shared_ptr<DbRuntime> runtime) {
  co_await runtime->recovery_tasks().stop();
}

}  // namespace db_plugin
