#include "read_only_scope.hpp"

#include <sqlite3.h>

#include "async/clock.hpp"

namespace db_reactive {

namespace {

db_core::AuthorizerVerdict read_only_verdict(const db_core::AuthorizerRequest& request,
                                             std::unordered_set<std::string>* reads) {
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
}

// Without a reads collector the verdicts never change: the statements prepared under it stay prepared
// from one run to the next.
const std::shared_ptr<const db_core::NamedAuthorizer>& live_query_authorizer() {
  static const auto authorizer = std::make_shared<const db_core::NamedAuthorizer>(db_core::NamedAuthorizer{
      "live query: read only",
      [](const db_core::AuthorizerRequest& request) { return read_only_verdict(request, nullptr); }});
  return authorizer;
}

}  // namespace

ReadOnlyScope::ReadOnlyScope(db_core::Connection& conn, std::unordered_set<std::string>* reads)
    : conn_(conn),
      limits_(conn, async::Clock::global().now() + db_execute::kFrontEndStatementDeadline),
      collecting_(reads != nullptr) {
  if (collecting_) {
    conn_.set_authorizer([reads](const db_core::AuthorizerRequest& request) { return read_only_verdict(request, reads); });
  } else {
    conn_.use_authorizer(live_query_authorizer());
  }
}

ReadOnlyScope::~ReadOnlyScope() {
  if (collecting_) {
    conn_.clear_authorizer();
  } else {
    conn_.use_authorizer(nullptr);
  }
}

std::expected<void, db_core::Error> check_read_only(const db_core::Statement& stmt) {
  if (sqlite3_stmt_readonly(stmt.raw()) != 0) return {};
  return std::unexpected(db_core::Error::other("a live query may only read"));
}

}  // namespace db_reactive
