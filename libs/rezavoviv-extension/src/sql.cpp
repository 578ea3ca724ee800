#include "sql.hpp"

namespace rezavoviv_ext {

void fail_sqlite(sqlite3* db, std::string_view what, int rc) {
  std::string message(what);
  message += ": ";
  message += sqlite3_errmsg(db);
  throw Fail{{rc == SQLITE_OK ? SQLITE_ERROR : rc, std::move(message)}};
}

Stmt::Stmt(sqlite3* db, std::string_view sql) : db_(db) {
  const int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr);
  if (rc != SQLITE_OK) fail_sqlite(db, "rezavoviv", rc);
}

Stmt& Stmt::bind(int index, std::string_view text) {
  sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  return *this;
}
Stmt& Stmt::bind(int index, std::int64_t value) {
  sqlite3_bind_int64(stmt_, index, value);
  return *this;
}
Stmt& Stmt::bind_blob(int index, std::string_view bytes) {
  sqlite3_bind_blob64(stmt_, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT);
  return *this;
}
Stmt& Stmt::bind_null(int index) {
  sqlite3_bind_null(stmt_, index);
  return *this;
}
Stmt& Stmt::bind_json(int index, const nlohmann::json& value) {
  if (value.is_string()) return bind(index, value.get_ref<const std::string&>());
  if (value.is_number_unsigned()) return bind(index, static_cast<std::int64_t>(value.get<std::uint64_t>()));
  if (value.is_number_integer()) return bind(index, value.get<std::int64_t>());
  if (value.is_number_float()) {
    sqlite3_bind_double(stmt_, index, value.get<double>());
    return *this;
  }
  if (value.is_boolean()) return bind(index, std::int64_t{value.get<bool>() ? 1 : 0});
  return bind_null(index);
}

bool Stmt::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  fail_sqlite(db_, "rezavoviv", rc);
}

std::string Stmt::text(int column) const {
  const auto* p = sqlite3_column_text(stmt_, column);
  if (p == nullptr) return {};
  return std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
}

std::string Stmt::blob(int column) const {
  const auto* p = static_cast<const char*>(sqlite3_column_blob(stmt_, column));
  if (p == nullptr) return {};
  return std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
}

void exec(sqlite3* db, std::string_view sql) {
  const std::string text(sql);
  const int rc = sqlite3_exec(db, text.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) fail_sqlite(db, "rezavoviv", rc);
}

std::optional<std::string> scalar_text(sqlite3* db, std::string_view sql, std::optional<std::string_view> arg) {
  Stmt stmt(db, sql);
  if (arg) stmt.bind(1, *arg);
  if (!stmt.step() || stmt.is_null(0)) return std::nullopt;
  return stmt.text(0);
}

std::int64_t scalar_integer(sqlite3* db, std::string_view sql) {
  Stmt stmt(db, sql);
  return stmt.step() ? stmt.integer(0) : 0;
}

Transaction::Transaction(sqlite3* db) : db_(db), own_(sqlite3_get_autocommit(db) != 0) {
  exec(db_, own_ ? "BEGIN IMMEDIATE" : "SAVEPOINT rezavoviv");
}

Transaction::~Transaction() {
  if (!open_) return;
  if (own_) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  } else {
    sqlite3_exec(db_, "ROLLBACK TO rezavoviv; RELEASE rezavoviv", nullptr, nullptr, nullptr);
  }
}

void Transaction::commit() {
  exec(db_, own_ ? "COMMIT" : "RELEASE rezavoviv");
  open_ = false;
}

std::string ident(std::string_view identifier) {
  std::string out = "\"";
  for (char c : identifier) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string literal(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

}  // namespace rezavoviv_ext
