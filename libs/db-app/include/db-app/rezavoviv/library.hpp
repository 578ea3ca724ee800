#pragma once
// Local library connections: the accounts connected to this database's library workspace, and the
// switch of the active one. Each call runs on the connection it is given and opens no transaction;
// `local_library_switch` changes several tables and belongs inside the caller's BEGIN IMMEDIATE.
#include <string_view>

#include "db-app/rezavoviv/state_error.hpp"
#include "db-core/sqlite.hpp"

namespace db_app {

// Whether the account is connected to that library.
RezavovivResult<bool> local_library_connection_exists(db_core::Connection& conn, std::string_view account_user_id,
                                                      std::string_view library_workspace_id);
// Whether any connection names the workspace as its library.
RezavovivResult<bool> local_library_workspace_exists(db_core::Connection& conn, std::string_view workspace_id);

// Connects the account to the library (nothing changes when it already is) and snapshots the
// library's attachments as the account's view: cloud object keys only for the library's own account.
// An account connected to another library: "this local database is already bound to a different
// account".
RezavovivResult<void> local_library_connection_write(db_core::Connection& conn, std::string_view account_user_id,
                                                     std::string_view library_workspace_id);

// Makes the account's connection the active one: false when it has no connection to that library
// (nothing changed), true when it is active afterwards. A switch saves the four full-resync recovery
// rows of `sync_state` for the outgoing connection (the active one, else the library's own account's),
// as its row "local_library_recovery:<account>", and puts the incoming account's saved rows (those four
// ids only) in their place; with no outgoing connection the live rows
// stay where they are and become the incoming account's. It also completes the library's unfinished
// attachment transfers, moves the active mark and puts the account's attachment view into
// `session_attachments`.
RezavovivResult<bool> local_library_switch(db_core::Connection& conn, std::string_view account_user_id,
                                           std::string_view library_workspace_id);

}  // namespace db_app
