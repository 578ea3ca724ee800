#pragma once
// The commands that tie this database to a signed-in account: bind_rezavoviv_account (the account
// becomes the owner of the workspace binding, or is refused) and connect_local_library (the account is
// connected to the local library and every library row is queued for its workspace).
//
// Both take the RezavOviv control lock, then the data access gate exclusively (that order), before they
// await the readiness gate, and make their changes in one BEGIN IMMEDIATE transaction. This build has no
// RezavOviv runtime (local-only mode): the runtime resets and stops these commands would run are skipped.
#include <memory>
#include <string>
#include <string_view>

#include "async/core.hpp"
#include "db-plugin/errors.hpp"
#include "db-plugin/runtime.hpp"

namespace db_plugin {

// An account id as both commands read it: trimmed of Unicode white space and made the lower-case
// hyphenated form of its UUID (any of the four UUID forms). None for text that is no UUID; the nil UUID
// passes (the workspace-id rule refuses it afterwards).
std::optional<std::string> canonical_account_id(std::string_view text);

// true: the database is bound to the account (newly or already) or is a local library connected to
// it. false: it belongs to another account (another account's local library, or the previous
// account's personal rows are still here); the binding is unchanged. Errors: "RezavOviv account binding
// lock preflight timed out" when the control lock and the exclusive data access gate are not both held
// within 2 s (nothing changed); "workspace ID is invalid" for an id that is blank, not a UUID or the nil
// UUID; "local RezavOviv workspace binding is invalid"; the readiness gate's or the SQL layer's text.
async::Task<DbResult<bool>> bind_rezavoviv_account(std::shared_ptr<DbRuntime> runtime, std::string account_user_id);

// Connects the account (a UUID in any form) to the library workspace of the binding, which must equal
// `expected_library_workspace_id` byte for byte, and makes the connection the active one. RezavOviv is
// suspended first and stays suspended. Errors: "E2EE account ID is invalid" (nothing else happens),
// "rezavoviv_activity_deferred", "workspace ID is invalid" (the nil UUID), "this local database is
// already bound to a different account", "local RezavOviv workspace binding is invalid", the readiness
// gate's or the SQL layer's text (all changes rolled back).
async::Task<DbResult<void>> connect_local_library(std::shared_ptr<DbRuntime> runtime, std::string account_user_id,
                                                  std::string expected_library_workspace_id);

}  // namespace db_plugin
