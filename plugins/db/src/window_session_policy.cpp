// The pre-update hook is declared only with this (Debian's SQLite is built with it).
#define SQLITE_ENABLE_PREUPDATE_HOOK 1
#include <sqlite3.h>

#include "window_session_policy.hpp"

#include <algorithm>
#include <cctype>

#include "async/clock.hpp"
#include "front_end_authorizer.hpp"
#include "window_session_sql_text.hpp"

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
  if (request.trigger != nullptr) {
    // The text defines no common table expression and names no view of the schema, so the name is one
    // of the session's views, or a trigger or view of the schema reached from a write's triggers.
    if (listed(kSessionScopedTables, request.trigger)) {
      // The session's views read only the session tables, each keeping the session's rows.
      if (request.action == SQLITE_SELECT) return AuthorizerVerdict::allow;
      return request.action == SQLITE_READ && in_main(request.database) && listed(kSessionScopedTables, request.arg1)
                 ? AuthorizerVerdict::allow
                 : AuthorizerVerdict::deny;
    }
    // The schema's triggers follow from a write that was checked here.
    return AuthorizerVerdict::allow;
  }
  switch (request.action) {
    case SQLITE_SELECT:
    case SQLITE_RECURSIVE:
    case SQLITE_FUNCTION:  // the front end's list decides
      return AuthorizerVerdict::allow;
    case SQLITE_READ:
      // A read of no column (count(*)) names no database. The session's views are read as any table;
      // a session table in main only as the table its write names (the text names main nowhere else),
      // each row written checked by SessionRowGuard.
      if (request.database != nullptr && same_name(request.database, "temp"))
        return listed(kSessionScopedTables, request.arg1) ? AuthorizerVerdict::allow : AuthorizerVerdict::deny;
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

namespace {

// SQLite's string literal of `text`.
std::string quoted(std::string_view text) {
  std::string literal = "'";
  for (const char c : text) {
    literal.push_back(c);
    if (c == '\'') literal.push_back('\'');
  }
  literal.push_back('\'');
  return literal;
}

// The rows of `table` that belong to the session `id` (an SQL literal).
std::string session_rows(std::string_view table, const std::string& id) {
  if (table == "sessions") return "SELECT * FROM main.sessions WHERE id = " + id;
  if (table == "transcript_live_deltas")
    return "SELECT * FROM main.transcript_live_deltas WHERE transcript_id IN "
           "(SELECT id FROM main.transcripts WHERE session_id = " + id + ")";
  return "SELECT * FROM main." + std::string(table) + " WHERE session_id = " + id;
}

// Whether `text` names one of the schema's views (as a word, letter case aside).
std::expected<bool, db_core::Error> names_a_schema_view(db_core::Connection& conn, std::string_view text) {
  auto views = conn.prepare_cached("SELECT name FROM main.sqlite_master WHERE type = 'view'");
  if (!views) return std::unexpected(std::move(views.error()));
  for (;;) {
    auto row = views->step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return false;
    if (contains_word(text, views->column_text_bytes(0))) return true;
  }
}

}  // namespace

std::expected<std::unique_ptr<SessionViews>, db_core::Error> SessionViews::make(db_core::Connection& conn,
                                                                               std::string_view session_id) {
  std::unique_ptr<SessionViews> views(new SessionViews(conn));
  const auto id = quoted(session_id);
  std::string script;
  for (const auto table : kSessionScopedTables)
    script += "CREATE TEMP VIEW " + std::string(table) + " AS " + session_rows(table, id) + ";";
  // On failure the destructor drops the views made so far.
  if (auto made = conn.execute(script); !made) return std::unexpected(std::move(made.error()));
  return views;
}

SessionViews::~SessionViews() {
  std::string script;
  for (const auto table : kSessionScopedTables) script += "DROP VIEW IF EXISTS temp." + std::string(table) + ";";
  // An interrupt that lands meanwhile ends with the statement it stopped: once more.
  if (!conn_.execute(script)) (void)conn_.execute(script);
}

std::expected<std::unique_ptr<SessionRowGuard>, db_core::Error> SessionRowGuard::watch(db_core::Connection& conn,
                                                                                      std::string session_id) {
  std::unique_ptr<SessionRowGuard> guard(new SessionRowGuard(conn, std::move(session_id)));
  for (std::size_t i = 0; i < kSessionTables.size(); ++i) {
    auto columns = conn.prepare_cached("SELECT cid FROM pragma_table_info(?, 'main') WHERE name = ?");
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
    db_core::Connection& conn, std::string session_id, std::shared_ptr<const db_execute::StopFlag> stop,
    const std::vector<std::string_view>& texts) {
  for (const auto text : texts) {
    if (!window_session_text_allowed(text)) return std::unexpected(window_session_refusal());
    auto names_view = names_a_schema_view(conn, text);
    if (!names_view) return std::unexpected(std::move(names_view.error()));
    if (*names_view) return std::unexpected(window_session_refusal());
  }
  auto views = SessionViews::make(conn, session_id);
  if (!views) return std::unexpected(std::move(views.error()));
  auto guard = SessionRowGuard::watch(conn, std::move(session_id));
  if (!guard) return std::unexpected(std::move(guard.error()));
  return std::unique_ptr<WindowSessionStatementScope>(
      new WindowSessionStatementScope(conn, std::move(*views), std::move(*guard), std::move(stop)));
}

WindowSessionStatementScope::WindowSessionStatementScope(db_core::Connection& conn, std::unique_ptr<SessionViews> views,
                                                         std::unique_ptr<SessionRowGuard> guard,
                                                         std::shared_ptr<const db_execute::StopFlag> stop)
    : conn_(conn),
      views_(std::move(views)),
      guard_(std::move(guard)),
      limits_(conn, async::Clock::global().now() + db_execute::kFrontEndStatementDeadline, std::move(stop)) {
  conn_.use_authorizer(window_session_authorizer());
}

WindowSessionStatementScope::~WindowSessionStatementScope() { conn_.use_authorizer(nullptr); }

std::expected<std::shared_ptr<void>, db_core::Error> WindowSessionQueryScope::enter(db_core::Connection& conn,
                                                                                  std::string_view sql) const {
  auto scope = WindowSessionStatementScope::enter(conn, session_id_, nullptr, {sql});
  if (!scope) return std::unexpected(std::move(scope.error()));
  return std::shared_ptr<void>(std::move(*scope));
}

db_core::Error window_session_refusal() { return db_core::Error::other(std::string(kWindowSessionRefusal)); }

bool is_refusal(const db_core::Error& error) {
  if (error.kind() != db_core::Error::Kind::database) return false;
  if ((error.code() & 0xff) == SQLITE_AUTH) return true;
  const std::string_view message = error.message();
  return (error.code() & 0xff) == SQLITE_ERROR && message.starts_with("cannot modify ") &&
         message.ends_with(" because it is a view") &&
         listed(kSessionScopedTables, std::string(message.substr(14, message.size() - 14 - 21)).c_str());
}

}  // namespace db_plugin
