#pragma once
// The policy for SQL that comes from the front end. Refused:
// - ATTACH and DETACH;
// - functions and pragmas outside the front end's lists (db-execute/front_end_policy.hpp): setting any
//   pragma, load_extension(), fts3_tokenizer(), ...;
// - creating or dropping triggers (the schema's own triggers are the migrations' business, and a
//   front-end trigger could write where the front end may not);
// - inserting into, updating, deleting from, altering or dropping the tables only the back end writes:
//   the migration bookkeeping, the schema compatibility floor, the apply guard, the sync extension's
//   five tables (the schema's triggers still write the apply guard, the extension's capture triggers
//   its change table) and the earlier library's import records (runs, items, targets and the migration
//   state, which name the folder and the files the legacy clean-up deletes; the page reads them through
//   the legacy import commands), the member key pins (`e2ee_member_pins`, which decide who is
//   given a shared workspace's key) and sync's own state (`sync_state`: the workspace binding and the
//   full-resync recovery rows, which decide where the library syncs and what a sync resets; the page
//   reads them); the extension's rezavoviv_* functions are outside the front end's list;
// - creating a table, view or virtual table, temporary or not, named like one of those, a temporary one
//   named like any table or view of the library (main's schema), and altering a temporary table: each
//   would put a stand-in before the back end's own unqualified reads on the same pooled connection
//   (`sessions` for the chat's, say);
// - in transaction statements only: BEGIN, COMMIT, ROLLBACK and savepoints, which would end the
//   enclosing write transaction early.
// Everything else, reads and writes of the application tables included, is allowed (a window bound to
// one session has the narrower policy of window_session_policy.hpp on top). Each call's
// statements also stop ("interrupted") after 30 s, or when their page's stop flag is raised.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db-core/sqlite.hpp"
#include "db-execute/front_end_policy.hpp"

namespace db_plugin {

enum class TransactionControl { allowed, refused };

// The names of the library's tables and views (main's schema), in lower case: a temporary object of
// one of these names would stand in for it.
using LibraryObjects = std::vector<std::string>;
// Read on `conn` (before the policy is installed); none when the schema cannot be read, in which case
// the policy refuses every temporary table and view.
std::optional<LibraryObjects> library_objects(db_core::Connection& conn);

// `library` none: every temporary table, view and virtual table is refused.
db_core::AuthorizerVerdict front_end_verdict(const db_core::AuthorizerRequest& request, TransactionControl control,
                                             const std::optional<LibraryObjects>& library = LibraryObjects{});
// front_end_verdict under a name: statements prepared under it stay prepared from one call to the next
// (SQLite prepares them again, under the policy in force, when the schema changed).
std::shared_ptr<const db_core::NamedAuthorizer> front_end_authorizer(TransactionControl control,
                                                                     std::optional<LibraryObjects> library);

// Installs the policy and the time limit on a connection for its lifetime and removes them again, so
// that the engine's own statements on the same connection run without them. Use on the connection's
// worker thread.
class FrontEndStatementScope {
 public:
  FrontEndStatementScope(db_core::Connection& conn, TransactionControl control,
                         std::shared_ptr<const db_execute::StopFlag> stop = nullptr);
  ~FrontEndStatementScope();
  FrontEndStatementScope(const FrontEndStatementScope&) = delete;
  FrontEndStatementScope& operator=(const FrontEndStatementScope&) = delete;

 private:
  db_core::Connection& conn_;
  db_execute::StatementLimitScope limits_;
};

}  // namespace db_plugin
