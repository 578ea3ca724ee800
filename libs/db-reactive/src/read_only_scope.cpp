#include "read_only_scope.hpp"

#include <sqlite3.h>

#include "async/clock.hpp"

namespace db_reactive {

ReadOnlyScope::ReadOnlyScope(db_core::Connection& conn, std::unordered_set<std::string>* reads)
    : conn_(conn), limits_(conn, async::Clock::global().now() + db_execute::kFrontEndStatementDeadline) {
  conn_.set_authorizer([reads](const db_core::AuthorizerRequest& request) {
    if (auto listed = db_execute::front_end_list_verdict(request)) return *listed;
    switch (request.action) {
      case SQLITE_READ:
        if (reads && request.arg1) reads->insert(request.arg1);
        return db_core::AuthorizerVerdict::allow;
      case SQLITE_ATTACH:
      case SQLITE_DETACH:
      case SQLITE_REINDEX:
      case SQLITE_TRANSACTION:
      case SQLITE_SAVEPOINT:
        return db_core::AuthorizerVerdict::deny;
      default:
        return db_core::AuthorizerVerdict::allow;
    }
  });
}

ReadOnlyScope::~ReadOnlyScope() { conn_.clear_authorizer(); }

std::expected<void, db_core::Error> check_read_only(const db_core::Statement& stmt) {
  if (sqlite3_stmt_readonly(stmt.raw()) != 0) return {};
  return std::unexpected(db_core::Error::other("a live query may only read"));
}

}  // namespace db_reactive
