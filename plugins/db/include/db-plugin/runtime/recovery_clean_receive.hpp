#pragma once
// The recovery phase that rebuilds the replica from the server's copy: the device gives up its receive
// position and receives from the beginning, applying what arrives, until the snapshot barrier it sent
// earlier has come back intact.
//
// The first step of the phase (and the first after a restart) checks the tracked tables, logs the
// runtime out, reinstalls the write filter, resets the receive cursor and requires an empty replica;
// it then sets the run's receive-started mark. From there on every step receives once, refreshes the
// workspace's witness, applies one page (16 records, 16 MiB) and looks for the barrier: a good,
// complete receive that finds it moves the stored phase on to the witness repair (and clears the mark);
// a good receive or an applied field is progress; anything else waits. Errors leave the stored phase
// as it was.
#include <cstdint>
#include <optional>

#include <rezavoviv/network_results.hpp>

#include "async/core.hpp"
#include "db-app/rezavoviv/recovery_store.hpp"
#include "db-plugin/errors.hpp"
#include "db-plugin/runtime/recovery_step.hpp"
#include "e2ee/keys.hpp"

namespace db_plugin {

// What one receive step leads to, judged after the apply page and the barrier read. A receive counts
// as good when it moved chunks and reports neither an error nor a failure.
enum class CleanReceiveDecision : std::uint8_t {
  barrier_back,  // good, complete and the barrier is present: on to the witness repair
  progressed,    // a good receive, or fields applied
  nothing_yet,
};
CleanReceiveDecision clean_receive_decision(const std::optional<rezavoviv::NetworkReceiveResult>& report,
                                            std::uint64_t applied_fields, bool barrier_present);

async::Task<DbResult<RecoveryStepOutcome>> rezavoviv_recovery_clean_receive(const RecoveryStepContext& context,
                                                                            const db_app::RezavovivRecoveryState& state,
                                                                            const e2ee::WorkspaceKey& key);

}  // namespace db_plugin
