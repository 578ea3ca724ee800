#pragma once
// The workspace binding of the application database (the `sync_state` row
// "rezavoviv_workspace_binding") and the claim that takes the database's local rows over for an
// account.
//
// Synchronous routines on one connection. Those that say "own transaction" begin a BEGIN IMMEDIATE
// transaction on the connection (a savepoint when the caller already holds one); the others run in
// whatever the caller holds. Every failure is a `RezavovivStateError`; database errors travel inside
// it with their own text.
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db-app/e2ee/cooperative.hpp"
#include "db-app/rezavoviv/recovery.hpp"
#include "db-core/sqlite.hpp"

namespace db_app {

// The thirteen synced tables in the order every scan of the binding and the claim visits them
// (ascending names), taken from the cloud-sync table list.
std::span<const std::string_view> rezavoviv_synced_tables();

// The stored binding; when the row is missing, a new one {random version-4 UUID, no account} is
// inserted and returned. An existing row is never rewritten.
RezavovivResult<RezavovivWorkspaceBinding> rezavoviv_binding_read(db_core::Connection& conn);
// Rewrites the stored row (a missing row stays missing).
RezavovivResult<void> rezavoviv_binding_write(db_core::Connection& conn, const RezavovivWorkspaceBinding& binding);
// rezavoviv_binding_read in a transaction of its own.
RezavovivResult<RezavovivWorkspaceBinding> rezavoviv_binding_ensure(db_core::Connection& conn);

// Whether the database belongs to the account (id checked by the workspace-id rule, then trimmed):
// the account's active library connection to the bound workspace, or, for a database that is no
// local library, the binding {X, X}. Creates nothing.
RezavovivResult<bool> rezavoviv_binding_matches_account(db_core::Connection& conn, std::string_view account_user_id);
// The same answer as a refusal ("this local database is already bound to a different account"),
// for an account id used as given; a missing binding is "local RezavOviv workspace binding is invalid".
RezavovivResult<void> rezavoviv_binding_require_account(db_core::Connection& conn, std::string_view account_user_id);
// The binding to carry forward when `account_user_id` takes over a binding of another account: that
// account's workspace must hold no row in any synced table or in `e2ee_records`. Stores nothing.
RezavovivResult<RezavovivWorkspaceBinding> rezavoviv_binding_detach_other_account(
    db_core::Connection& conn, const RezavovivWorkspaceBinding& binding, std::string_view account_user_id);
// Records the account on the binding without moving any row (own transaction).
RezavovivResult<void> rezavoviv_binding_bind_account(db_core::Connection& conn, std::string_view account_user_id);

// Claims the database for account X (own transaction, all or nothing): the local library switch when
// X has a connection to the bound workspace; otherwise every synced row under the local workspace or
// under '' moves to X, the placeholder identity (the local workspace id and the nil UUID) becomes X,
// and the binding becomes {X, X}. A row of a third workspace refuses the claim before anything
// changes. The signal is tested between pages and statements: "RezavOviv workspace claim was
// cancelled", with everything rolled back.
RezavovivResult<void> rezavoviv_workspace_claim(db_core::Connection& conn, std::string_view account_user_id,
                                                const CancelSignal& cancel);
// Replaces identity `old_id` by `new_id`: the `humans` row merged into the new id's, duplicate
// session participants soft-deleted, every ownership and person reference moved, the old row deleted.
RezavovivResult<void> rezavoviv_rebind_identity(db_core::Connection& conn, std::string_view old_id,
                                                std::string_view new_id, const CancelSignal& cancel);

// One keyset page (at most 128 rows, ascending id) of (id, column) as text, after `cursor` when given.
// Table and column names must come from the fixed lists of this module.
using IdValuePage = std::vector<std::pair<std::string, std::string>>;
RezavovivResult<IdValuePage> rezavoviv_page_id_column(db_core::Connection& conn, std::string_view table,
                                                      std::string_view column,
                                                      const std::optional<std::string>& cursor);
// Sets `column` to `value` on the rows with these ids (one statement, every value bound).
RezavovivResult<void> rezavoviv_update_column_by_ids(db_core::Connection& conn, std::string_view table,
                                                     std::string_view column, std::string_view value,
                                                     std::span<const std::string> ids);

}  // namespace db_app
