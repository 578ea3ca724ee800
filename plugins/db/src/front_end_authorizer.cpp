#include "front_end_authorizer.hpp"

#include <sqlite3.h>

#include "async/clock.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <string_view>

namespace db_plugin {
namespace {

using db_core::AuthorizerVerdict;

bool iequals(const char* a, std::string_view b) {
  if (a == nullptr) return false;
  std::string_view left(a);
  return std::ranges::equal(left, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

// The engine's own tables: the migrations' bookkeeping, the apply guard and the sync extension's five
// tables (written only by the extension and by its capture triggers).
constexpr std::array<std::string_view, 8> kEngineTables = {
    "_sqlx_migrations",          "_crvn_schema_compat",       "e2ee_apply_guard", "rezavoviv_settings",
    "rezavoviv_site_id",         "rezavoviv_table_settings", "rezavoviv_schema_versions", "rezavoviv_changes"};

bool is_engine_table(const char* table) {
  return std::ranges::any_of(kEngineTables, [&](std::string_view engine) { return iequals(table, engine); });
}

}  // namespace

const std::shared_ptr<const db_core::NamedAuthorizer>& front_end_authorizer(TransactionControl control) {
  static const auto with_transactions = std::make_shared<const db_core::NamedAuthorizer>(db_core::NamedAuthorizer{
      "front end: transaction statements allowed",
      [](const db_core::AuthorizerRequest& request) { return front_end_verdict(request, TransactionControl::allowed); }});
  static const auto without_transactions = std::make_shared<const db_core::NamedAuthorizer>(db_core::NamedAuthorizer{
      "front end: transaction statements refused",
      [](const db_core::AuthorizerRequest& request) { return front_end_verdict(request, TransactionControl::refused); }});
  return control == TransactionControl::allowed ? with_transactions : without_transactions;
}

AuthorizerVerdict front_end_verdict(const db_core::AuthorizerRequest& request, TransactionControl control) {
  switch (request.action) {
    case SQLITE_ATTACH:
    case SQLITE_DETACH:
    case SQLITE_CREATE_TRIGGER:
    case SQLITE_CREATE_TEMP_TRIGGER:
    case SQLITE_DROP_TRIGGER:
    case SQLITE_DROP_TEMP_TRIGGER:
      return AuthorizerVerdict::deny;
    case SQLITE_FUNCTION:
    case SQLITE_PRAGMA:
      return *db_execute::front_end_list_verdict(request);
    case SQLITE_INSERT:
    case SQLITE_UPDATE:
    case SQLITE_DELETE:
    case SQLITE_DROP_TABLE:
      // The schema's triggers keep the apply guard; only statements of the front end itself are refused.
      return request.trigger == nullptr && is_engine_table(request.arg1) ? AuthorizerVerdict::deny
                                                                           : AuthorizerVerdict::allow;
    case SQLITE_ALTER_TABLE:
      return is_engine_table(request.arg2) ? AuthorizerVerdict::deny : AuthorizerVerdict::allow;
    case SQLITE_TRANSACTION:
    case SQLITE_SAVEPOINT:
      return control == TransactionControl::refused ? AuthorizerVerdict::deny : AuthorizerVerdict::allow;
    default:
      return AuthorizerVerdict::allow;
  }
}

FrontEndStatementScope::FrontEndStatementScope(db_core::Connection& conn, TransactionControl control,
                                               std::shared_ptr<const db_execute::StopFlag> stop)
    : conn_(conn),
      limits_(conn, async::Clock::global().now() + db_execute::kFrontEndStatementDeadline, std::move(stop)) {
  conn_.use_authorizer(front_end_authorizer(control));
}

FrontEndStatementScope::~FrontEndStatementScope() { conn_.use_authorizer(nullptr); }

}  // namespace db_plugin
