#pragma once
// Small helpers over SQLite's extension API (every sqlite3_* call goes through the loader's table):
// a statement that finalizes itself, the connection's own transaction, quoting of identifiers, and the
// SQLite error the functions report.
#include <sqlite3ext.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

extern const sqlite3_api_routines* sqlite3_api;

namespace rezavoviv_ext {

// A failure to hand back as the function's SQLite error: its result code and its message.
struct Failure {
  int code = SQLITE_ERROR;
  std::string message;
};

// Thrown inside the extension, caught at each SQL function's edge.
struct Fail {
  Failure failure;
};
[[noreturn]] inline void fail(std::string message, int code = SQLITE_ERROR) { throw Fail{{code, std::move(message)}}; }
// The connection's current error as a failure ("<what>: <sqlite message>").
[[noreturn]] void fail_sqlite(sqlite3* db, std::string_view what, int rc);

class Stmt {
 public:
  Stmt(sqlite3* db, std::string_view sql);
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  ~Stmt() { sqlite3_finalize(stmt_); }

  Stmt& bind(int index, std::string_view text);
  Stmt& bind(int index, std::int64_t value);
  Stmt& bind_blob(int index, std::string_view bytes);
  Stmt& bind_null(int index);
  // A JSON scalar as the SQL value it stands for (string: text, integer, float, boolean: 0/1, null).
  Stmt& bind_json(int index, const nlohmann::json& value);

  // True on a row, false when done.
  bool step();
  void run() {
    while (step()) {
    }
  }
  void reset() { sqlite3_reset(stmt_); }

  std::int64_t integer(int column) const { return sqlite3_column_int64(stmt_, column); }
  std::string text(int column) const;
  std::string blob(int column) const;
  bool is_null(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
  sqlite3_stmt* raw() const { return stmt_; }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

void exec(sqlite3* db, std::string_view sql);
std::optional<std::string> scalar_text(sqlite3* db, std::string_view sql, std::optional<std::string_view> arg = {});
std::int64_t scalar_integer(sqlite3* db, std::string_view sql);

// A transaction of the extension's own: BEGIN IMMEDIATE when the connection is in autocommit mode (so a
// read never has to be upgraded to a write), else a savepoint inside the caller's transaction. Rolled
// back unless committed.
class Transaction {
 public:
  explicit Transaction(sqlite3* db);
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();
  void commit();

 private:
  sqlite3* db_;
  bool own_ = false;
  bool open_ = true;
};

// "name" with inner quotation marks doubled.
std::string ident(std::string_view identifier);
// 'text' with inner apostrophes doubled.
std::string literal(std::string_view text);

}  // namespace rezavoviv_ext
