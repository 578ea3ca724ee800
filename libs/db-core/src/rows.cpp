#include "db-core/rows.hpp"

#include <fmt/format.h>

namespace db_core {

namespace {

std::string_view sql_type(ValueType type) {
  switch (type) {
    case ValueType::integer: return "INTEGER";
    case ValueType::real: return "REAL";
    case ValueType::text: return "TEXT";
    case ValueType::blob: return "BLOB";
    case ValueType::null: return "NULL";
  }
  return "NULL";
}

}  // namespace

std::expected<Statement, Error> prepare_bound(Connection& conn, std::string_view sql,
                                              std::initializer_list<BoundValue> values) {
  auto statement = conn.prepare(sql);
  if (!statement) return std::unexpected(statement.error());
  int index = 1;
  for (const auto& value : values) {
    std::expected<void, Error> bound;
    if (auto* text = std::get_if<std::string>(&value)) bound = statement->bind_text(index, *text);
    else if (auto* number = std::get_if<std::int64_t>(&value)) bound = statement->bind_int64(index, *number);
    else bound = statement->bind_null(index);
    if (!bound) return std::unexpected(bound.error());
    ++index;
  }
  return std::move(*statement);
}

std::expected<std::string, Error> ColumnReader::text(std::string_view name) const {
  auto column = checked(name, ValueType::text, "String", false);
  if (!column) return std::unexpected(column.error());
  return row_.column_text(*column);
}

std::expected<std::optional<std::string>, Error> ColumnReader::optional_text(std::string_view name) const {
  auto column = checked(name, ValueType::text, "Option<String>", true);
  if (!column) return std::unexpected(column.error());
  if (row_.column_type(*column) == ValueType::null) return std::optional<std::string>{};
  return std::optional<std::string>(row_.column_text(*column));
}

std::expected<std::int64_t, Error> ColumnReader::integer(std::string_view name) const {
  auto column = checked(name, ValueType::integer, "i64", false);
  if (!column) return std::unexpected(column.error());
  return row_.column_int64(*column);
}

std::expected<std::optional<std::int64_t>, Error> ColumnReader::optional_integer(std::string_view name) const {
  auto column = checked(name, ValueType::integer, "Option<i64>", true);
  if (!column) return std::unexpected(column.error());
  if (row_.column_type(*column) == ValueType::null) return std::optional<std::int64_t>{};
  return std::optional<std::int64_t>(row_.column_int64(*column));
}

std::expected<double, Error> ColumnReader::real(std::string_view name) const {
  auto column = checked(name, ValueType::real, "f64", false);
  if (!column) return std::unexpected(column.error());
  return row_.column_double(*column);
}

std::expected<int, Error> ColumnReader::checked(std::string_view name, ValueType wanted, std::string_view value_type,
                                                bool nullable) const {
  for (int column = 0; column < row_.column_count(); ++column) {
    if (row_.column_name(column) != name) continue;
    const auto stored = row_.column_type(column);
    if (stored == wanted || (nullable && stored == ValueType::null)) return column;
    return std::unexpected(Error::other(fmt::format(
        "error occurred while decoding column \"{}\": mismatched types; value type {} (as SQL type {}) is not "
        "compatible with SQL type {}",
        name, value_type, sql_type(wanted), sql_type(stored))));
  }
  return std::unexpected(Error::other("no column found for name: " + std::string(name)));
}

}  // namespace db_core
