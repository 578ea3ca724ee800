#pragma once
// What SQL from the front end (a web page: untrusted) may use, shared by the statement commands and the
// live queries.
//
// - Functions by allow-list: SQLite's core scalar, aggregate, window, math, date and time and JSON
//   functions and FTS5's auxiliary functions. Everything else is refused, among them load_extension,
//   fts3_tokenizer (it hands out and takes raw pointers), the R-Tree debugging functions and
//   sqlite_log. The app registers no SQL functions of its own; one the front end needs joins the list.
// - Pragmas by allow-list: the introspection pragmas may be read (table and index info, foreign keys,
//   schema and data versions, ...); the ones that take an object name take it. Setting a pragma is
//   refused.
// - A deadline for each statement (30 s on async::Clock) and a stop flag that the owner of a running
//   statement can raise from another thread: either makes the statement fail with "interrupted".
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string_view>

#include "async/core.hpp"
#include "db-core/sqlite.hpp"

namespace db_execute {

bool front_end_function_allowed(std::string_view name);

// `argument` is the pragma's value or argument, null when the pragma is only read.
bool front_end_pragma_allowed(std::string_view name, const char* argument);

// The verdict of both lists for an SQLITE_FUNCTION or SQLITE_PRAGMA request; nullopt for other actions.
std::optional<db_core::AuthorizerVerdict> front_end_list_verdict(const db_core::AuthorizerRequest& request);

inline constexpr async::Duration kFrontEndStatementDeadline = std::chrono::seconds(30);

// Raised (from any thread) to stop the statements that watch it and only read; one that writes runs to
// its end (or its deadline), so that a write its caller sent still lands.
class StopFlag {
 public:
  void raise() { raised_.store(true, std::memory_order_relaxed); }
  bool raised() const { return raised_.load(std::memory_order_relaxed); }

 private:
  std::atomic<bool> raised_{false};
};

// While the scope lives, every statement on the connection fails with "interrupted" once the clock
// passes `deadline`, and every statement that only reads once `stop` is raised. Use on the
// connection's worker thread.
class StatementLimitScope {
 public:
  StatementLimitScope(db_core::Connection& conn, async::TimePoint deadline,
                      std::shared_ptr<const StopFlag> stop = nullptr);
  ~StatementLimitScope();
  StatementLimitScope(const StatementLimitScope&) = delete;
  StatementLimitScope& operator=(const StatementLimitScope&) = delete;

 private:
  db_core::Connection& conn_;
};

}  // namespace db_execute
