#pragma once
// Statements of the legacy import with their values bound in order.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <db-core/error.hpp>
#include <db-core/sqlite.hpp>

namespace db_app::legacy_import {

// Text, integer or NULL.
using Value = std::variant<std::string_view, std::int64_t, std::monostate>;
using Values = std::vector<Value>;

inline Value flag(bool b) { return std::int64_t{b ? 1 : 0}; }
inline Value optional_text(const std::optional<std::string>& text) {
  return text ? Value(std::string_view(*text)) : Value(std::monostate{});
}
inline Value optional_integer(const std::optional<std::int64_t>& n) { return n ? Value(*n) : Value(std::monostate{}); }

std::expected<db_core::Statement, db_core::Error> bound(db_core::Connection& conn, std::string_view sql,
                                                        const Values& values);
// Runs the statement to its end; the rows it changed.
std::expected<std::int64_t, db_core::Error> execute(db_core::Connection& conn, std::string_view sql,
                                                    const Values& values);
// The single integer the statement selects, as a flag.
std::expected<bool, db_core::Error> select_flag(db_core::Connection& conn, std::string_view sql, const Values& values);

}  // namespace db_app::legacy_import
