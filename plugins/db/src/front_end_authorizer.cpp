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

// The tables only the back end writes: the migrations' bookkeeping, the apply guard, the sync
// extension's five tables (written only by the extension and by its capture triggers) and the earlier
// library's import records, whose source folder and file list the legacy clean-up deletes by, the
// member key pins that decide who is given a shared workspace's key, and sync's own state (the
// workspace binding and the full-resync recovery rows, db-app/rezavoviv/sync_state.hpp).
constexpr std::array<std::string_view, 14> kBackEndTables = {
    "_sqlx_migrations",          "_crvn_schema_compat",      "e2ee_apply_guard",          "rezavoviv_settings",
    "rezavoviv_site_id",         "rezavoviv_table_settings", "rezavoviv_schema_versions", "rezavoviv_changes",
    "migration_import_runs",     "migration_import_items",   "migration_import_targets",  "storage_migration_state",
    "e2ee_member_pins",          "sync_state"};

bool is_back_end_table(const char* table) {
  return std::ranges::any_of(kBackEndTables, [&](std::string_view kept) { return iequals(table, kept); });
}

}  // namespace

std::optional<LibraryObjects> library_objects(db_core::Connection& conn) {
  auto stmt = conn.prepare_cached("SELECT lower(name) FROM main.sqlite_schema WHERE type IN ('table', 'view')");
  if (!stmt) return std::nullopt;
  LibraryObjects names;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::nullopt;
    if (!*row) break;
    names.push_back(stmt->column_text(0));
  }
  return names;
}

std::shared_ptr<const db_core::NamedAuthorizer> front_end_authorizer(TransactionControl control,
                                                                     std::optional<LibraryObjects> library) {
  // One name per control: for the same schema the verdicts are the same.
  std::string name = control == TransactionControl::allowed ? "front end: transaction statements allowed"
                                                            : "front end: transaction statements refused";
  return std::make_shared<const db_core::NamedAuthorizer>(db_core::NamedAuthorizer{
      std::move(name), [control, library = std::move(library)](const db_core::AuthorizerRequest& request) {
        return front_end_verdict(request, control, library);
      }});
}

AuthorizerVerdict front_end_verdict(const db_core::AuthorizerRequest& request, TransactionControl control,
                                    const std::optional<LibraryObjects>& library) {
  // A temporary object named like a table or view of the library would be read in its place.
  const auto stands_in = [&library](const char* name) {
    return !library || (name != nullptr && std::ranges::any_of(*library, [&](const std::string& object) {
                          return iequals(name, object);
                        }));
  };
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
      return request.trigger == nullptr && is_back_end_table(request.arg1) ? AuthorizerVerdict::deny
                                                                             : AuthorizerVerdict::allow;
    case SQLITE_CREATE_TABLE:
    case SQLITE_CREATE_TEMP_TABLE:
    case SQLITE_CREATE_VIEW:
    case SQLITE_CREATE_TEMP_VIEW:
    case SQLITE_CREATE_VTABLE: {
      // A temporary table or view stands in for main's object of the same name on this connection:
      // the back end's unqualified reads find the temp schema first. ("CREATE TABLE temp.x" is asked
      // as SQLITE_CREATE_TABLE in the temp database.)
      const bool temporary = request.action == SQLITE_CREATE_TEMP_TABLE || request.action == SQLITE_CREATE_TEMP_VIEW ||
                             iequals(request.database, "temp");
      if (temporary && stands_in(request.arg1)) return AuthorizerVerdict::deny;
      return is_back_end_table(request.arg1) ? AuthorizerVerdict::deny : AuthorizerVerdict::allow;
    }
    case SQLITE_ALTER_TABLE:
      // A temporary table renamed to a back-end table's name would stand in for it the same way.
      if (iequals(request.arg1, "temp")) return AuthorizerVerdict::deny;
      return is_back_end_table(request.arg2) ? AuthorizerVerdict::deny : AuthorizerVerdict::allow;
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
  conn_.use_authorizer(front_end_authorizer(control, library_objects(conn)));
}

FrontEndStatementScope::~FrontEndStatementScope() { conn_.use_authorizer(nullptr); }

}  // namespace db_plugin
