#pragma once
// Session deletions received from another device, confirmed or reverted against what that device had in
// front of it when it deleted the session (the deletion context the schema stores with the session).
//
// Confirmed: every piece of content present here (live, or tombstoned at the deletion time) was observed
// with the same version; the session keeps or receives the deletion time and every live child row and
// mention is tombstoned with it. Reverted: something is new or changed; the session is restored and the
// child rows and mentions tombstoned at exactly the deletion time come back with it. The context itself
// is never rewritten, so later arrivals for the same deletion are measured against it again.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <json/schema.hpp>
#include <nlohmann/json.hpp>

#include "db-core/error.hpp"
#include "db-core/sqlite.hpp"

namespace db_app {

// The `deletion_context` column of `sessions`: {"version":1,"deletedAt":...,"observed":{content id:
// version}} or the same three values as an array. Other keys are skipped; a repeated key is refused.
struct DeletionContext {
  std::uint32_t version = 0;
  std::string deleted_at;
  std::map<std::string, nlohmann::json> observed;  // a key repeated inside keeps its last value
};

constexpr auto json_schema(json::tag<DeletionContext>) {
  return json::record<DeletionContext>("DeletionContext", json::field("version", &DeletionContext::version),
                                       json::field("deletedAt", &DeletionContext::deleted_at),
                                       json::field("observed", &DeletionContext::observed));
}

// Nothing when the text is not a readable context (not JSON, text after it, a key missing or repeated,
// a value of the wrong kind, JSON nested deeper than 127 levels).
std::optional<DeletionContext> parse_deletion_context(std::string_view text);

// Called by the replica apply for a row it has just written, on the connection of its open write
// transaction. Rows of `sessions`, its six child tables and `entity_mentions` lead to the sessions they
// belong to, each reconciled in turn; rows of any other table do nothing. The first database error ends
// the call and is returned unchanged.
std::expected<void, db_core::Error> delete_session_with_context(db_core::Connection& conn,
                                                                const std::string& workspace_id,
                                                                std::string_view table_name,
                                                                const std::string& row_id);

// Reconciles one session of the workspace. A session that is missing, has no context or an unreadable
// one, a version other than 1 or an empty deletion time is left alone. The writes run inside a savepoint
// of their own under an apply guard for the session row: on a database error they are all undone, guard
// included, before the error is returned.
std::expected<void, db_core::Error> reconcile_session_deletion(db_core::Connection& conn,
                                                               const std::string& workspace_id,
                                                               const std::string& session_id);

}  // namespace db_app
