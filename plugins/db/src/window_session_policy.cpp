// The pre-update hook is declared only with this (Debian's SQLite is built with it).
#define SQLITE_ENABLE_PREUPDATE_HOOK 1
#include <sqlite3.h>

#include "window_session_policy.hpp"

#include <algorithm>
#include <cctype>

#include "async/clock.hpp"
#include "front_end_authorizer.hpp"

namespace db_plugin {
namespace {

using db_core::AuthorizerVerdict;

// Table names compare as SQLite compares them: ASCII letter case aside.
bool same_name(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

template <class List>
bool listed(const List& list, const char* table) {
  if (table == nullptr) return false;
  return std::ranges::any_of(list, [&](std::string_view name) { return same_name(name, table); });
}

std::optional<std::size_t> session_table_index(std::string_view table) {
  for (std::size_t i = 0; i < kSessionTables.size(); ++i)
    if (same_name(kSessionTables[i].name, table)) return i;
  return std::nullopt;
}

bool in_main(const char* database) { return database != nullptr && same_name(database, "main"); }

bool readable(const char* table) {
  return (table != nullptr && session_table_index(table)) || listed(kSessionReadOnlyTables, table) ||
         listed(kSharedInsertTables, table) || listed(kSharedReadTables, table);
}

std::optional<std::string_view> session_of_change(sqlite3* db, int column, bool old_row) {
  sqlite3_value* value = nullptr;
  const int rc = old_row ? sqlite3_preupdate_old(db, column, &value) : sqlite3_preupdate_new(db, column, &value);
  if (rc != SQLITE_OK || value == nullptr || sqlite3_value_type(value) != SQLITE_TEXT) return std::nullopt;
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
  return std::string_view(text, static_cast<std::size_t>(sqlite3_value_bytes(value)));
}

// SQLite's pre-update hook: each row a statement changes, before it changes.
void on_change(void* user, sqlite3* db, int op, const char* database, const char* table, sqlite3_int64,
               sqlite3_int64) {
  // The schema's triggers (and foreign-key actions) follow from a change that was checked here.
  if (sqlite3_preupdate_depth(db) > 0) return;
  auto& guard = *static_cast<SessionRowGuard*>(user);
  const std::string_view name = table ? table : "";
  const int column = guard.session_column(name);
  std::optional<std::string_view> before;
  std::optional<std::string_view> after;
  if (column >= 0 && op != SQLITE_INSERT) before = session_of_change(db, column, true);
  if (column >= 0 && op != SQLITE_DELETE) after = session_of_change(db, column, false);
  guard.note_change(op, in_main(database), name, before, after);
}

}  // namespace

AuthorizerVerdict window_session_verdict(const db_core::AuthorizerRequest& request) {
  // Inside a view or one of the schema's triggers: the statement that reached them was checked here.
  if (request.trigger != nullptr) return AuthorizerVerdict::allow;
  switch (request.action) {
    case SQLITE_SELECT:
    case SQLITE_RECURSIVE:
    case SQLITE_FUNCTION:  // the front end's list decides
      return AuthorizerVerdict::allow;
    case SQLITE_READ:
      // A read of no column (count(*)) names no database.
      return (request.database == nullptr || in_main(request.database)) && readable(request.arg1)
                 ? AuthorizerVerdict::allow
                 : AuthorizerVerdict::deny;
    case SQLITE_INSERT:
      return in_main(request.database) && request.arg1 != nullptr &&
                     (session_table_index(request.arg1) || listed(kSharedInsertTables, request.arg1))
                 ? AuthorizerVerdict::allow
                 : AuthorizerVerdict::deny;
    case SQLITE_UPDATE:
      return in_main(request.database) && request.arg1 != nullptr && session_table_index(request.arg1)
                 ? AuthorizerVerdict::allow
                 : AuthorizerVerdict::deny;
    default:
      // DELETE, schema statements, pragmas, ATTACH/DETACH, transactions, virtual tables, ...
      return AuthorizerVerdict::deny;
  }
}

const std::shared_ptr<const db_core::NamedAuthorizer>& window_session_authorizer() {
  static const auto authorizer = std::make_shared<const db_core::NamedAuthorizer>(db_core::NamedAuthorizer{
      "front end: one session's window", [](const db_core::AuthorizerRequest& request) {
        const auto verdict = window_session_verdict(request);
        if (verdict != AuthorizerVerdict::allow) return verdict;
        return front_end_verdict(request, TransactionControl::refused);
      }});
  return authorizer;
}

std::expected<std::unique_ptr<SessionRowGuard>, db_core::Error> SessionRowGuard::watch(db_core::Connection& conn,
                                                                                      std::string session_id) {
  std::unique_ptr<SessionRowGuard> guard(new SessionRowGuard(conn, std::move(session_id)));
  for (std::size_t i = 0; i < kSessionTables.size(); ++i) {
    auto columns = conn.prepare_cached("SELECT cid FROM pragma_table_info(?) WHERE name = ?");
    if (!columns) return std::unexpected(std::move(columns.error()));
    if (auto bound = columns->bind_text(1, kSessionTables[i].name); !bound) return std::unexpected(bound.error());
    if (auto bound = columns->bind_text(2, kSessionTables[i].session_column); !bound) return std::unexpected(bound.error());
    auto row = columns->step();
    if (!row) return std::unexpected(std::move(row.error()));
    // A table this schema lacks: any change of it would be refused by the authorizer before it ran.
    guard->session_columns_[i] = *row ? static_cast<int>(columns->column_int64(0)) : -1;
  }
  sqlite3_preupdate_hook(conn.raw(), &on_change, guard.get());
  return guard;
}

SessionRowGuard::~SessionRowGuard() { sqlite3_preupdate_hook(conn_.raw(), nullptr, nullptr); }

int SessionRowGuard::session_column(std::string_view table) const {
  const auto index = session_table_index(table);
  return index ? session_columns_[*index] : -1;
}

void SessionRowGuard::note_change(int op, bool in_main, std::string_view table,
                                  std::optional<std::string_view> before, std::optional<std::string_view> after) {
  // A shared row may only be added; the session tables' rows keep to the window's session, and none is
  // removed (rows are soft-deleted through deleted_at; a REPLACE removes the row it meets).
  if (!in_main || op == SQLITE_DELETE) {
    breached_ = true;
    return;
  }
  if (session_column(table) < 0) {
    if (op != SQLITE_INSERT) breached_ = true;
    return;
  }
  if (op == SQLITE_UPDATE && before != session_id_) breached_ = true;
  if (after != session_id_) breached_ = true;
}

std::expected<std::unique_ptr<WindowSessionStatementScope>, db_core::Error> WindowSessionStatementScope::enter(
    db_core::Connection& conn, std::string session_id, std::shared_ptr<const db_execute::StopFlag> stop) {
  auto guard = SessionRowGuard::watch(conn, std::move(session_id));
  if (!guard) return std::unexpected(std::move(guard.error()));
  return std::unique_ptr<WindowSessionStatementScope>(
      new WindowSessionStatementScope(conn, std::move(*guard), std::move(stop)));
}

WindowSessionStatementScope::WindowSessionStatementScope(db_core::Connection& conn,
                                                         std::unique_ptr<SessionRowGuard> guard,
                                                         std::shared_ptr<const db_execute::StopFlag> stop)
    : conn_(conn),
      guard_(std::move(guard)),
      limits_(conn, async::Clock::global().now() + db_execute::kFrontEndStatementDeadline, std::move(stop)) {
  conn_.use_authorizer(window_session_authorizer());
}

WindowSessionStatementScope::~WindowSessionStatementScope() { conn_.use_authorizer(nullptr); }

db_core::Error window_session_refusal() { return db_core::Error::other(std::string(kWindowSessionRefusal)); }

bool is_refusal(const db_core::Error& error) {
  return error.kind() == db_core::Error::Kind::database && (error.code() & 0xff) == SQLITE_AUTH;
}

}  // namespace db_plugin
