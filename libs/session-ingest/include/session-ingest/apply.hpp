#pragma once
// Applying one envelope: measured, validated and fingerprinted first, then judged against the marker on
// the stored session row and written, session and children, in one write transaction. Either the whole
// envelope is applied or nothing is.
#include <expected>
#include <string>

#include <json/schema.hpp>

#include "async/core.hpp"
#include "db-core/db.hpp"
#include "session-ingest/error.hpp"
#include "session-ingest/records.hpp"

namespace session_ingest {

// The answer of a delivery; `rejected` is given only by the command, for every error but `Database`.
enum class SessionIngestApplyResult { applied, already_applied, rejected };

constexpr auto json_schema(json::tag<SessionIngestApplyResult>) {
  return json::string_enum<SessionIngestApplyResult>({{"applied", SessionIngestApplyResult::applied},
                                                      {"already_applied", SessionIngestApplyResult::already_applied},
                                                      {"rejected", SessionIngestApplyResult::rejected}});
}

// `applied` after the commit, or `already_applied` when the same source applied this revision with the
// same content (nothing written). `workspace_id` is the caller's: an envelope of another workspace is
// refused; every write uses the envelope's own ids. The transaction starts with BEGIN IMMEDIATE, so
// concurrent deliveries wait for each other instead of failing on a stale read snapshot.
async::Task<std::expected<SessionIngestApplyResult, SessionIngestError>> apply_ingest_envelope(
    db_core::Db db, std::string workspace_id, const SessionIngestEnvelope& envelope);

}  // namespace session_ingest
