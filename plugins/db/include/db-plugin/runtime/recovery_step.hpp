#pragma once
// One step of the full-resync recovery: under the recovery lock, the stored state loaded and checked
// against the run's generation, the workspace's key and witness client looked up, then one unit of the
// stored phase's work. A phase moves forward only by compare-and-swap on the stored record, so a walk
// survives restarts and two runs never advance the same phase twice. An error never changes the
// stored phase.
//
// The phases done here: the first logout (runtime logged out with its unsent changes discarded, the
// write filter reinstalled, an empty replica required), the barrier insert, and the completion (the
// background transport restarted, the state and the markers of its generation deleted); the barrier's
// confirmation and clean-up are in recovery_barrier.hpp, the clean receive in
// recovery_clean_receive.hpp and the witness repair in recovery_witness_repair.hpp.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "async/core.hpp"
#include "async/mutex.hpp"
#include "db-plugin/errors.hpp"
#include "db-plugin/runtime.hpp"
#include "db-plugin/runtime/recovery.hpp"
#include "db-app/rezavoviv/recovery.hpp"
#include "db-plugin/runtime/recovery_task.hpp"

namespace db_plugin {

// What a run keeps between its steps for the witness repair; reset by every step of another phase.
struct RecoveryWitnessProgress {
  std::optional<std::uint64_t> refreshed_activity_generation;
  std::uint64_t batch_count = 0;
  std::uint64_t repaired_records = 0;
  bool operator==(const RecoveryWitnessProgress&) const = default;
};

// The inputs of one step, all owned by the recovery task and borrowed for the step. `run` carries the
// task's flag (set when the run must end), the run's signal and the phase cell the step writes.
struct RecoveryStepContext {
  std::shared_ptr<DbRuntime> runtime;  // its pool, its RezavOviv runtime and its encrypted-sync service
  const async::Mutex* recovery_lock = nullptr;
  RecoveryStepRun run;
  std::string expected_generation;
  RezavovivRuntimeConfig config;  // handed unchanged to the write-filter step
  RecoveryWitnessProgress* witness_progress = nullptr;
  bool* receive_started = nullptr;
};

async::Task<DbResult<RecoveryStepOutcome>> run_rezavoviv_recovery_step(RecoveryStepContext context);

// The transition rule of every phase: the stored phase moved from `from` to `to` by compare-and-swap,
// Advanced when it committed, "RezavOviv recovery state changed unexpectedly" when the stored record was
// another one.
async::Task<DbResult<RecoveryStepOutcome>> recovery_transition(db_core::Db db, std::string generation,
                                                               db_app::RezavovivRecoveryPhase from,
                                                               db_app::RezavovivRecoveryPhase to);

// The barrier's row in `e2ee_records`, read inside the caller's transaction: none, the state's own
// (workspace id and payload byte for byte), or another.
enum class RecoveryBarrierRow { missing, same, different };
std::expected<RecoveryBarrierRow, db_core::Error> recovery_barrier_row(db_core::Connection& conn,
                                                                       const db_app::RezavovivRecoveryState& state);

// The first phase's work: the tracked tables checked, the runtime logged out, the write filter
// reinstalled, the replica required empty ("RezavOviv replica was not empty after the first recovery
// logout"), then the stored phase moved on to need_barrier_insert. Cancellation is checked between
// every two of these and once more at the end.
async::Task<DbResult<void>> rezavoviv_recovery_first_logout_check(RecoveryCancellation cancel,
                                                                  std::shared_ptr<DbRuntime> runtime,
                                                                  RezavovivRuntimeConfig config,
                                                                  std::string generation);

}  // namespace db_plugin
