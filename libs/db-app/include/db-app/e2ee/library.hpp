#pragma once
// Local-library routing of the encrypted replica. An account connected to a local library keeps its
// rows under the library's workspace id while its keys, records and queue entries keep the account's
// own id; the account owner's `humans` row is stored under the library workspace id, and a few
// identity fields name the owner by it. A workspace id without a connection routes to itself.
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "db-app/e2ee/replica_error.hpp"
#include "db-core/sqlite.hpp"

namespace db_app {

struct LibraryRoute {
  std::string library_workspace_id;  // where the rows are stored (the id itself without a connection)
  std::string account_user_id;       // the id that was routed (the records' workspace id)
  bool connected = false;            // a `local_library_connections` row exists for it
  bool active = true;                // that row's `active`; true without a row
};

// One statement on `local_library_connections`, by `account_user_id`.
ReplicaResult<LibraryRoute> replica_library_route(db_core::Connection& conn, std::string_view workspace_id);

// The id under which a row is stored locally: the library workspace id for the `humans` row whose id
// is the account's, the row id itself otherwise.
std::string replica_route_row_id(const LibraryRoute& route, std::string_view table, std::string_view row_id);

// `created_by`, `updated_by`, `owner_user_id` of any table, `action_items`.`assignee_human_id`,
// `session_participants`.`human_id`.
bool replica_is_identity_field(std::string_view table, std::string_view field);
// For an identity field, a string equal to `from` becomes `to`; every other value comes back unchanged.
nlohmann::json replica_route_value_translate(std::string_view table, std::string_view field, nlohmann::json value,
                                             std::string_view from, std::string_view to);
// A received value (account identity) as it is stored in the library.
nlohmann::json replica_route_value_to_local(const LibraryRoute& route, std::string_view table,
                                            std::string_view field, nlohmann::json value);

// The value under which a column of a local row is published for the route's account (and read back
// by the apply): `session_attachments`' `cloud_object_key` and `cloud_sync_enabled` come from the
// account's `local_library_attachment_state` row (empty and 0 for a connected account without one);
// every other column has its identity references translated from the library to the account.
ReplicaResult<nlohmann::json> library_outbound_value(db_core::Connection& conn, const LibraryRoute& route,
                                                     std::string_view table, std::string_view row_id,
                                                     std::string_view column, nlohmann::json value);

// After a change received for `account_user_id` was applied to its library, queues the row for every
// other account connected to the same library (the owner's `humans` row under each account's own id):
// a new entry, or generation + 1 and the later of the two edit times. One statement.
ReplicaResult<void> library_dirty_rows_requeue(db_core::Connection& conn, std::string_view account_user_id,
                                               std::string_view table, std::string_view row_id,
                                               std::int64_t dirtied_at_ms);
// The same with the account's route resolved by the caller.
ReplicaResult<void> library_dirty_rows_requeue(db_core::Connection& conn, const LibraryRoute& route,
                                               std::string_view table, std::string_view row_id,
                                               std::int64_t dirtied_at_ms);

}  // namespace db_app
