#pragma once
// The body of apply_session_ingest: a meeting delivered whole by a capture source, read from the
// `envelope` argument and applied by libs/session-ingest.
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "async/core.hpp"
#include "db-plugin/errors.hpp"
#include "db-plugin/runtime.hpp"
#include "session-ingest/apply.hpp"

namespace db_plugin {

using session_ingest::SessionIngestApplyResult;

// "applied" or "already_applied" as the apply gives them; "rejected" for an envelope that does not read
// (warning "rejected malformed session ingest envelope") and for every failure a retry cannot cure
// (warning "rejected permanent session ingest envelope"), both with `workspace_id` and `error`. Only a
// database failure is an error: its text, "could not apply session ingest envelope: ...". Neither waits
// for readiness nor holds the data access gate.
async::Task<DbResult<SessionIngestApplyResult>> apply_session_ingest(std::shared_ptr<DbRuntime> runtime,
                                                                     std::string workspace_id,
                                                                     nlohmann::json envelope);

}  // namespace db_plugin
