#pragma once
// The policy for SQL that comes from the front end. Refused:
// - ATTACH and DETACH, and the load_extension() function;
// - setting the pragmas writable_schema, schema_version and recursive_triggers, and turning
//   foreign_keys off;
// - creating or dropping triggers (the schema's own triggers are the migrations' business, and a
//   front-end trigger could write where the front end may not);
// - inserting into, updating, deleting from, altering or dropping the engine's own tables: the
//   migration bookkeeping, the schema compatibility floor and the apply guard (the schema's triggers
//   still write the apply guard);
// - in transaction statements only: BEGIN, COMMIT, ROLLBACK and savepoints, which would end the
//   enclosing write transaction early.
// Everything else, reads and writes of the application tables included, is allowed.
#include "db-core/sqlite.hpp"

namespace db_plugin {

enum class TransactionControl { allowed, refused };

db_core::AuthorizerVerdict front_end_verdict(const db_core::AuthorizerRequest& request, TransactionControl control);

// Installs the policy on a connection for its lifetime and removes it again, so that the engine's own
// statements on the same connection run without it. Use on the connection's worker thread.
class FrontEndStatementScope {
 public:
  FrontEndStatementScope(db_core::Connection& conn, TransactionControl control);
  ~FrontEndStatementScope();
  FrontEndStatementScope(const FrontEndStatementScope&) = delete;
  FrontEndStatementScope& operator=(const FrontEndStatementScope&) = delete;

 private:
  db_core::Connection& conn_;
};

}  // namespace db_plugin
