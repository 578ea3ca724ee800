#pragma once
// The activity gate commands: the front end declares a local activity (a capture, a batch
// transcription, note generation) before which sync gives way, and ends it. While one is registered in
// the encrypted-sync service's registry, replica passes wait, configurations are refused with
// "rezavoviv_activity_deferred", and the end of the last one wakes sync at once.
#include <memory>
#include <string>

#include "async/core.hpp"
#include "db-plugin/errors.hpp"
#include "db-plugin/runtime.hpp"

namespace db_plugin {

// Registers the (activity, key) pair (both checked by `validate_activity_identifier`) and returns once
// the sync work in flight has drained: the RezavOviv worker fenced (`drain_rezavoviv_operation`; in
// local-only mode the fence is the replica's current run, which the registration preempts) and then
// the control lock free. Begins are serialised by the runtime's activity lock; a pair already
// registered answers at once. The drain is limited by `activity_drain_timeout` (2 s for "capture", 15 s
// otherwise): past it the pair is removed as by an end, an error "RezavOviv activity could not drain the
// in-flight operation" is logged (`activity`, `key`, `timeout_ms`) and the answer is
// "rezavoviv_activity_drain_timeout". A pair ended meanwhile: "RezavOviv activity ended before
// synchronization became idle".
async::Task<DbResult<void>> begin_rezavoviv_activity(std::shared_ptr<DbRuntime> runtime, std::string activity,
                                                     std::string key);

// Removes the pair (`finish_rezavoviv_activity`); null also for a pair that was not registered. Waits
// for nothing.
DbResult<void> end_rezavoviv_activity(DbRuntime& runtime, std::string_view activity, std::string_view key);

}  // namespace db_plugin
