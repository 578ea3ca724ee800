#include "legacy_import/sql.hpp"

namespace db_app::legacy_import {

std::expected<db_core::Statement, db_core::Error> bound(db_core::Connection& conn, std::string_view sql,
                                                        const Values& values) {
  auto stmt = conn.prepare_cached(sql);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  int index = 1;
  for (const auto& value : values) {
    std::expected<void, db_core::Error> ok;
    if (const auto* text = std::get_if<std::string_view>(&value)) {
      ok = stmt->bind_text(index, *text);
    } else if (const auto* n = std::get_if<std::int64_t>(&value)) {
      ok = stmt->bind_int64(index, *n);
    } else {
      ok = stmt->bind_null(index);
    }
    if (!ok) return std::unexpected(std::move(ok.error()));
    ++index;
  }
  return std::move(*stmt);
}

std::expected<std::int64_t, db_core::Error> execute(db_core::Connection& conn, std::string_view sql,
                                                    const Values& values) {
  auto stmt = bound(conn, sql, values);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  if (auto ran = stmt->run(); !ran) return std::unexpected(std::move(ran.error()));
  return conn.changes();
}

std::expected<bool, db_core::Error> select_flag(db_core::Connection& conn, std::string_view sql, const Values& values) {
  auto stmt = bound(conn, sql, values);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  auto row = stmt->step();
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::unexpected(db_core::Error::row_not_found());
  return stmt->column_int64(0) != 0;
}

}  // namespace db_app::legacy_import
