#pragma once
// What the statements of a window bound to one session (a note window) may do, on top of the
// front-end policy (front_end_authorizer.hpp):
// - read the session tables (`kSessionScopedTables`) and the shared lists a session page names from
//   (people, organizations, tags, templates), nothing else: no settings, sync or search tables, no
//   schema tables, no views;
// - insert into and update the session tables, and insert into people, organizations and tags (a new
//   person or tag for a link); nothing is deleted, and no other table is written;
// - no schema statements, pragmas, ATTACH/DETACH or transaction statements.
// The schema's own triggers and views run as they do for any statement.
//
// Every row that the page's statements change directly (not through the schema's triggers) must belong
// to the window's session, before and after the change: `SessionRowGuard` watches them (SQLite's
// pre-update hook) and the caller rolls back what ran when one did not. An INSERT OR REPLACE or an
// upsert that meets another session's row, or any shared row, fails the same way.
//
// Reads see only the session's rows: while the window's statements are prepared and run, TEMP views
// named like each session table (`SessionViews`; SQLite finds an unqualified name in the temp schema
// first) hold its session's rows, and the authorizer lets a session table in main be read only from
// inside those views or as the table a write names. A write therefore names its table as
// `main.<table>` (an unqualified one meets the view and is refused); its subqueries and joins read the
// views. The text itself (window_session_sql_text.hpp) defines no common table expression (whose name
// would pass for a view's or trigger's inside the authorizer) and names main only as a write's table.
// What stays: a write's own WHERE is evaluated over the table's rows, so whether it met another
// session's row (the call is refused) answers a question about that row.
#include <array>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "db-core/sqlite.hpp"
#include "db-execute/front_end_policy.hpp"
#include "db-reactive/query_run.hpp"

namespace db_plugin {

// A session table and the column that names a row's session.
struct SessionTable {
  std::string_view name;
  std::string_view session_column;
};

inline constexpr std::array<SessionTable, 7> kSessionTables = {{{"sessions", "id"},
                                                                {"session_documents", "session_id"},
                                                                {"transcripts", "session_id"},
                                                                {"session_participants", "session_id"},
                                                                {"session_tags", "session_id"},
                                                                {"session_proposals", "session_id"},
                                                                {"action_items", "session_id"}}};

// Read-only for the window: the versions of its notes (the schema's triggers write them) and the live
// transcript deltas (no session column of their own).
inline constexpr std::array<std::string_view, 2> kSessionReadOnlyTables = {"session_document_versions",
                                                                          "transcript_live_deltas"};
// Shared lists: read, and a new row added.
inline constexpr std::array<std::string_view, 3> kSharedInsertTables = {"humans", "organizations", "tags"};
inline constexpr std::array<std::string_view, 1> kSharedReadTables = {"templates"};

// Every table with rows of one session: what the window reads through its SessionViews.
inline constexpr std::array<std::string_view, kSessionTables.size() + kSessionReadOnlyTables.size()>
    kSessionScopedTables = {"sessions",          "session_documents", "transcripts",
                            "session_participants", "session_tags",   "session_proposals",
                            "action_items",      "session_document_versions", "transcript_live_deltas"};

inline constexpr std::string_view kWindowSessionRefusal =
    "This window may reach only its own session: the statement was refused.";

db_core::AuthorizerVerdict window_session_verdict(const db_core::AuthorizerRequest& request);
// The front-end policy (transaction statements refused) and window_session_verdict, under one name.
const std::shared_ptr<const db_core::NamedAuthorizer>& window_session_authorizer();

// The TEMP views of one session on a connection while it lives: made when it is made, dropped when it
// ends. Made and dropped inside the caller's transaction or savepoint, they are gone after a rollback
// too. Changing the temp schema makes SQLite prepare again every statement of the connection before it
// next runs, so no statement prepared with the views runs without them, or with another session's.
// Use on the connection's worker thread, with no authorizer in force.
class SessionViews {
 public:
  static std::expected<std::unique_ptr<SessionViews>, db_core::Error> make(db_core::Connection& conn,
                                                                          std::string_view session_id);
  ~SessionViews();
  SessionViews(const SessionViews&) = delete;
  SessionViews& operator=(const SessionViews&) = delete;

 private:
  explicit SessionViews(db_core::Connection& conn) : conn_(conn) {}
  db_core::Connection& conn_;
};

// Watches every row that statements change directly on `conn` while it lives. Use on the connection's
// worker thread; the session tables' columns are looked up when it is made.
class SessionRowGuard {
 public:
  static std::expected<std::unique_ptr<SessionRowGuard>, db_core::Error> watch(db_core::Connection& conn,
                                                                               std::string session_id);
  ~SessionRowGuard();
  SessionRowGuard(const SessionRowGuard&) = delete;
  SessionRowGuard& operator=(const SessionRowGuard&) = delete;

  // A change of another session's row (or of a shared row) was seen.
  bool breached() const { return breached_; }

  // The session column's index in `table` when it is one of kSessionTables, else -1.
  int session_column(std::string_view table) const;
  // One row that a statement changes directly (`op`: SQLITE_INSERT, SQLITE_UPDATE or SQLITE_DELETE):
  // its table, and the row's session before and after the change (nullopt: not text, or no row).
  void note_change(int op, bool in_main, std::string_view table, std::optional<std::string_view> before,
                   std::optional<std::string_view> after);

 private:
  SessionRowGuard(db_core::Connection& conn, std::string session_id) : conn_(conn), session_id_(std::move(session_id)) {}

  db_core::Connection& conn_;
  std::string session_id_;
  // The session column's index in each of kSessionTables.
  std::array<int, kSessionTables.size()> session_columns_{};
  bool breached_ = false;
};

// Installs the session's views, window_session_authorizer, the front end's time limit and a
// SessionRowGuard on `conn`, and removes them again. The SQL texts that will run must pass
// window_session_text_allowed and name none of the schema's views (whose rows the authorizer cannot
// tell from a trigger's reads): otherwise the refusal. Use on the connection's worker thread.
class WindowSessionStatementScope {
 public:
  static std::expected<std::unique_ptr<WindowSessionStatementScope>, db_core::Error> enter(
      db_core::Connection& conn, std::string session_id, std::shared_ptr<const db_execute::StopFlag> stop,
      const std::vector<std::string_view>& texts);
  ~WindowSessionStatementScope();
  WindowSessionStatementScope(const WindowSessionStatementScope&) = delete;
  WindowSessionStatementScope& operator=(const WindowSessionStatementScope&) = delete;

  bool breached() const { return guard_->breached(); }

 private:
  WindowSessionStatementScope(db_core::Connection& conn, std::unique_ptr<SessionViews> views,
                              std::unique_ptr<SessionRowGuard> guard, std::shared_ptr<const db_execute::StopFlag> stop);
  db_core::Connection& conn_;
  // Dropped last, once the authorizer and the time limit are gone.
  std::unique_ptr<SessionViews> views_;
  std::unique_ptr<SessionRowGuard> guard_;
  db_execute::StatementLimitScope limits_;
};

// The live queries of a window bound to one session: each run under a WindowSessionStatementScope (its
// text checked by window_session_text_allowed first).
class WindowSessionQueryScope : public db_reactive::QueryScope {
 public:
  explicit WindowSessionQueryScope(std::string session_id) : session_id_(std::move(session_id)) {}
  std::expected<std::shared_ptr<void>, db_core::Error> enter(db_core::Connection& conn,
                                                             std::string_view sql) const override;

 private:
  std::string session_id_;
};

// The error of a statement this policy refused, or of a change of another session's row.
db_core::Error window_session_refusal();
// An authorizer's refusal (SQLITE_AUTH), or a write that named a session table without `main.` and met
// the session's view.
bool is_refusal(const db_core::Error& error);

// Runs `body` (the call's statements) under a WindowSessionStatementScope inside a savepoint of its own,
// which is rolled back when a statement was refused or changed a row of another session, and released
// (committed) otherwise. Transaction statements of the page are refused, so the savepoint is the
// outermost transaction. Use on the connection's worker thread.
template <class Body>
std::invoke_result_t<Body&> run_window_session_sql(db_core::Connection& conn, const std::string& session_id,
                                                   std::shared_ptr<const db_execute::StopFlag> stop,
                                                   const std::vector<std::string_view>& texts, Body&& body) {
  if (auto begun = conn.execute("SAVEPOINT window_session"); !begun) return std::unexpected(std::move(begun.error()));
  std::invoke_result_t<Body&> outcome = std::unexpected(window_session_refusal());
  bool breached = false;
  {
    auto scope = WindowSessionStatementScope::enter(conn, session_id, std::move(stop), texts);
    if (!scope) {
      outcome = std::unexpected(std::move(scope.error()));
    } else {
      outcome = body();
      breached = (*scope)->breached();
    }
  }
  if (breached || !outcome) {
    (void)conn.execute("ROLLBACK TO window_session; RELEASE window_session");
    if (breached || is_refusal(outcome.error())) return std::unexpected(window_session_refusal());
    return outcome;
  }
  if (auto released = conn.execute("RELEASE window_session"); !released) {
    (void)conn.execute("ROLLBACK TO window_session; RELEASE window_session");
    return std::unexpected(std::move(released.error()));
  }
  return outcome;
}

}  // namespace db_plugin
