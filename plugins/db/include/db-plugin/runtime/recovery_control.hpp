#pragma once
// Starting and stopping the runtime's one recovery task. A start stops (and awaits) a task already
// registered, begins the progress record for the generation and spawns the task, whose steps run
// `run_rezavoviv_recovery_step` under the runtime's recovery lock, interrupt the RezavOviv worker's
// statement and fence the worker when a step must end early. A stop clears the record and returns once
// the task has ended. The task holds the runtime weakly: it ends when the runtime is gone.
#include <cstdint>
#include <memory>
#include <string>

#include "async/core.hpp"
#include "db-plugin/runtime.hpp"

namespace db_plugin {

// `epoch`: the recovery epoch's value the caller observed; the task ends once the epoch moves on.
async::Task<void> start_rezavoviv_recovery_task(std::shared_ptr<DbRuntime> runtime, RezavovivRuntimeConfig config,
                                                std::string generation, std::uint64_t epoch);
async::Task<void> stop_rezavoviv_recovery_task(std::shared_ptr<DbRuntime> runtime);

}  // namespace db_plugin
