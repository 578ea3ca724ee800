#pragma once
// Statements with every value bound, and rows read by column name:
//
//   auto stmt = db_core::prepare_bound(conn, "SELECT id, name FROM humans WHERE id = ?", {id});
//   auto people = db_core::collect_rows<Person>(std::move(*stmt), [](const db_core::Statement& row) {
//     db_core::ColumnReader read(row);
//     ...
//   });
//
// A column that is missing or holds another storage class fails the row with the column's error
// ("no column found for name: x", "error occurred while decoding column \"x\": mismatched types; ...").
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "db-core/error.hpp"
#include "db-core/sqlite.hpp"

namespace db_core {

using BoundValue = std::variant<std::string, std::int64_t, std::monostate>;  // monostate: NULL

// Prepares `sql` and binds `values` to its parameters 1, 2, ... in order.
std::expected<Statement, Error> prepare_bound(Connection& conn, std::string_view sql,
                                              std::initializer_list<BoundValue> values);

// Reads the current row's columns by name, checking each one's storage class.
class ColumnReader {
 public:
  explicit ColumnReader(const Statement& row) : row_(row) {}

  std::expected<std::string, Error> text(std::string_view name) const;
  std::expected<std::optional<std::string>, Error> optional_text(std::string_view name) const;
  std::expected<std::int64_t, Error> integer(std::string_view name) const;
  std::expected<std::optional<std::int64_t>, Error> optional_integer(std::string_view name) const;
  std::expected<double, Error> real(std::string_view name) const;

 private:
  std::expected<int, Error> checked(std::string_view name, ValueType wanted, std::string_view value_type,
                                    bool nullable) const;
  const Statement& row_;
};

// Steps `statement` to its end, decoding every row; the first failing step or row ends it with that error
// and no partial list.
template <class T, class Decode>
std::expected<std::vector<T>, Error> collect_rows(Statement statement, Decode decode) {
  std::vector<T> out;
  for (;;) {
    auto more = statement.step();
    if (!more) return std::unexpected(more.error());
    if (!*more) return out;
    auto row = decode(statement);
    if (!row) return std::unexpected(row.error());
    out.push_back(std::move(*row));
  }
}

// Steps `statement` once: nothing when it yields no row, else that row decoded.
template <class T, class Decode>
std::expected<std::optional<T>, Error> first_row(Statement statement, Decode decode) {
  auto found = statement.step();
  if (!found) return std::unexpected(found.error());
  if (!*found) return std::optional<T>{};
  auto row = decode(statement);
  if (!row) return std::unexpected(row.error());
  return std::optional<T>(std::move(*row));
}

}  // namespace db_core
