#pragma once
// Live-query SQL comes from the front end and runs again after every change, so it may only read.
// While the scope lives, the connection's authorizer refuses ATTACH, DETACH, REINDEX, transaction and
// savepoint statements and the functions and pragmas outside the front end's lists
// (db-execute/front_end_policy.hpp; "not authorized" when preparing); every statement must also pass
// check_read_only (writes, VACUUM, ANALYZE, ...). Reads that SQLite makes on its own to connect a virtual
// table still pass. A statement still running 30 s after the scope began fails with "interrupted". Use
// on the connection's worker thread. When given `reads`, the scope adds the name of every table a
// statement prepared meanwhile reads, through views included.
#include <expected>
#include <string>
#include <unordered_set>

#include "db-core/error.hpp"
#include "db-core/sqlite.hpp"
#include "db-execute/front_end_policy.hpp"

namespace db_reactive {

class ReadOnlyScope {
 public:
  explicit ReadOnlyScope(db_core::Connection& conn, std::unordered_set<std::string>* reads = nullptr);
  ~ReadOnlyScope();
  ReadOnlyScope(const ReadOnlyScope&) = delete;
  ReadOnlyScope& operator=(const ReadOnlyScope&) = delete;

 private:
  db_core::Connection& conn_;
  db_execute::StatementLimitScope limits_;
  bool collecting_;  // reads are collected: a plain authorizer, so that every prepare reports them
};

// "a live query may only read" for a statement that would write to the database.
std::expected<void, db_core::Error> check_read_only(const db_core::Statement& stmt);

}  // namespace db_reactive
