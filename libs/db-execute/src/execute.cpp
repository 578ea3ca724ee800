#include "db-execute/execute.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include "base/utf8.hpp"
#include "json/detail/number_text.hpp"
#include "json/detail/text_writer.hpp"

namespace db_execute {
namespace {

using Rows = std::vector<nlohmann::json>;

nlohmann::json row_json(const db_core::Statement& stmt, RowShape shape) {
  const int columns = stmt.column_count();
  if (shape == RowShape::array) {
    auto row = nlohmann::json::array();
    for (int c = 0; c < columns; ++c) row.push_back(sql_value_to_json(stmt, c));
    return row;
  }
  auto row = nlohmann::json::object();
  for (int c = 0; c < columns; ++c) row[stmt.column_name(c)] = sql_value_to_json(stmt, c);
  return row;
}

// Writes rows of one statement as JSON objects: keys in ascending byte order, a later column of the same
// name in place of an earlier one, values as sql_value_to_json gives them and json's writer prints them.
class ObjectRowWriter {
 public:
  explicit ObjectRowWriter(const db_core::Statement& stmt) {
    const int count = stmt.column_count();
    columns_.reserve(static_cast<std::size_t>(count));
    for (int c = 0; c < count; ++c) columns_.push_back({c, stmt.column_name(c)});
    std::ranges::stable_sort(columns_, {}, &Column::key);
    // Of the same name, the last (the highest index, by the stable sort) stays.
    std::vector<Column> kept;
    for (std::size_t i = 0; i < columns_.size(); ++i)
      if (i + 1 == columns_.size() || columns_[i + 1].key != columns_[i].key) kept.push_back(std::move(columns_[i]));
    columns_ = std::move(kept);
    for (auto& column : columns_) {
      std::string quoted;
      json::detail::append_quoted_json(quoted, column.key);
      column.key = std::move(quoted) + ':';
    }
  }

  void write(const db_core::Statement& stmt, std::string& out) const {
    out += '{';
    bool first = true;
    for (const auto& column : columns_) {
      if (!first) out += ',';
      first = false;
      out += column.key;
      write_value(stmt, column.index, out);
    }
    out += '}';
  }

 private:
  struct Column {
    int index;
    std::string key;  // the name; once sorted, its quoted form with the colon
  };

  static void write_value(const db_core::Statement& stmt, int column, std::string& out) {
    switch (stmt.column_type(column)) {
      case db_core::ValueType::null:
        out += "null";
        return;
      case db_core::ValueType::integer: {
        char buffer[24];
        const auto end = std::to_chars(buffer, buffer + sizeof buffer, stmt.column_int64(column)).ptr;
        out.append(buffer, end);
        return;
      }
      case db_core::ValueType::real: {
        const double value = stmt.column_double(column);
        if (std::isfinite(value)) json::detail::append_double(out, value);
        else out += "null";
        return;
      }
      case db_core::ValueType::text: {
        const auto text = stmt.column_text_bytes(column);
        if (base::is_valid_utf8(text)) json::detail::append_quoted_json(out, text);
        else json::detail::append_quoted_json(out, base::to_valid_utf8(text));
        return;
      }
      case db_core::ValueType::blob: {
        const auto bytes = stmt.column_blob_bytes(column);
        out += '[';
        for (std::size_t i = 0; i < bytes.size(); ++i) {
          if (i > 0) out += ',';
          char buffer[4];
          const auto end = std::to_chars(buffer, buffer + sizeof buffer, static_cast<unsigned>(bytes[i])).ptr;
          out.append(buffer, end);
        }
        out += ']';
        return;
      }
    }
    out += "null";
  }

  std::vector<Column> columns_;
};

std::expected<void, db_core::Error> bind_json_value(db_core::Statement& stmt, int index, const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
      return stmt.bind_null(index);
    case nlohmann::json::value_t::boolean:
      return stmt.bind_int64(index, value.get<bool>() ? 1 : 0);
    case nlohmann::json::value_t::number_integer:
      return stmt.bind_int64(index, value.get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned: {
      const auto number = value.get<std::uint64_t>();
      return number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                 ? stmt.bind_int64(index, static_cast<std::int64_t>(number))
                 : stmt.bind_double(index, static_cast<double>(number));
    }
    case nlohmann::json::value_t::number_float:
      return stmt.bind_double(index, value.get<double>());
    case nlohmann::json::value_t::string:
      return stmt.bind_text(index, value.get_ref<const std::string&>());
    case nlohmann::json::value_t::array:
    case nlohmann::json::value_t::object:
    case nlohmann::json::value_t::binary:
      return stmt.bind_text(index, value.dump());
  }
  return stmt.bind_null(index);
}

// The number, counted from 1 in the statement's window of parameters, that the placeholder at `index`
// takes: SQLite's own number for a bare `?` (its index: one past the highest number given before it, so
// `?2, ?` is 2 then 3), N for `?N` and `$N`. Any other name (`:name`, `@name`, `$name`) is refused, so
// that a statement written with names never receives parameters meant for other columns. An index that
// no placeholder holds (below a `?N`) has no name either; it takes its own number, which nothing reads.
std::expected<std::size_t, db_core::Error> parameter_number(const db_core::Statement& stmt, int index) {
  const char* raw = sqlite3_bind_parameter_name(stmt.raw(), index);
  if (raw == nullptr) return static_cast<std::size_t>(index);
  const std::string_view name(raw);
  const auto digits = name.substr(1);
  const bool numbered = !digits.empty() && std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; });
  if ((name.front() == '?' || name.front() == '$') && numbered) {
    std::size_t number = 0;
    // A number too large for any parameter list stays unbound.
    if (std::from_chars(digits.data(), digits.data() + digits.size(), number).ec != std::errc{})
      number = std::numeric_limits<std::size_t>::max();
    return number;
  }
  if (name.front() == '$')
    return std::unexpected(
        db_core::Error::protocol("parameters with non-integer names are not currently supported: " + std::string(digits)));
  return std::unexpected(db_core::Error::protocol("unsupported SQL parameter format: " + std::string(name)));
}

async::Task<std::expected<Rows, ExecuteError>> run_on_pool(db_core::Db db, std::string sql, Params params,
                                                           RowShape shape) {
  co_return co_await db.run([&](db_core::Connection& conn) -> std::expected<Rows, ExecuteError> {
    auto outcome = run_sql(conn, sql, params, shape);
    if (!outcome) return std::unexpected(std::move(outcome.error()));
    return std::move(outcome->rows);
  });
}

}  // namespace

std::expected<SqlOutcome, db_core::Error> run_sql(db_core::Connection& conn, std::string_view sql,
                                                  const Params& params, RowShape shape) {
  SqlOutcome outcome;
  const bool as_text = shape == RowShape::object_text;
  if (as_text) outcome.rows_text = "[";
  std::size_t offset = 0;
  for (;;) {
    auto next = conn.prepare_next(sql);
    if (!next) return std::unexpected(std::move(next.error()));
    if (!*next) {
      if (as_text) outcome.rows_text += ']';
      return outcome;
    }
    auto& stmt = **next;
    auto bound = bind_json_params(stmt, params, offset);
    if (!bound) return std::unexpected(std::move(bound.error()));
    offset += *bound;
    std::optional<ObjectRowWriter> writer;
    for (;;) {
      auto row = stmt.step();
      if (!row) return std::unexpected(std::move(row.error()));
      if (!*row) break;
      if (as_text) {
        if (!writer) writer.emplace(stmt);
        if (outcome.rows_text.size() > 1) outcome.rows_text += ',';
        writer->write(stmt, outcome.rows_text);
      } else if (shape != RowShape::none) {
        outcome.rows.push_back(row_json(stmt, shape));
      }
    }
    if (sqlite3_stmt_readonly(stmt.raw()) == 0) outcome.changes += static_cast<std::uint64_t>(conn.changes());
  }
}

std::string ExecuteError::to_string() const {
  if (const auto* invalid = std::get_if<InvalidQueryMethod>(&value_)) return "invalid query method: " + invalid->method;
  return std::get<db_core::Error>(value_).to_string();
}

std::expected<std::size_t, db_core::Error> bind_json_params(db_core::Statement& stmt, const Params& params,
                                                            std::size_t offset) {
  const auto available = offset < params.size() ? params.size() - offset : 0;
  std::size_t taken = 0;  // the highest parameter of the window the statement takes
  for (int index = 1; index <= stmt.parameter_count(); ++index) {
    auto number = parameter_number(stmt, index);
    if (!number) return std::unexpected(std::move(number.error()));
    // Past the parameters (and `$0`): left unbound, which SQLite reads as NULL.
    if (*number == 0 || *number > available) continue;
    taken = std::max(taken, *number);
    if (auto bound = bind_json_value(stmt, index, params[offset + *number - 1]); !bound)
      return std::unexpected(std::move(bound.error()));
  }
  return taken;
}

nlohmann::json sql_value_to_json(const db_core::Statement& stmt, int column) {
  switch (stmt.column_type(column)) {
    case db_core::ValueType::null:
      return nullptr;
    case db_core::ValueType::integer:
      return stmt.column_int64(column);
    case db_core::ValueType::real: {
      const double value = stmt.column_double(column);
      if (!std::isfinite(value)) return nullptr;
      return value;
    }
    case db_core::ValueType::text:
      return stmt.column_text(column);
    case db_core::ValueType::blob: {
      auto bytes = nlohmann::json::array();
      for (const auto byte : stmt.column_blob(column)) bytes.push_back(byte);
      return bytes;
    }
  }
  return nullptr;
}

async::Task<std::expected<std::vector<nlohmann::json>, ExecuteError>> execute_statement(db_core::Db db,
                                                                                       std::string sql,
                                                                                       Params params) {
  return run_on_pool(db, std::move(sql), std::move(params), RowShape::object);
}

async::Task<std::expected<nlohmann::json, ExecuteError>> execute_proxy_statement(db_core::Db db,
                                                                                 std::string sql, Params params,
                                                                                 std::string method) {
  if (method != "run" && method != "all" && method != "get" && method != "values") {
    co_return std::unexpected(ExecuteError(ExecuteError::InvalidQueryMethod{std::move(method)}));
  }
  auto rows = co_await run_on_pool(db, std::move(sql), std::move(params), RowShape::array);
  if (!rows) co_return std::unexpected(std::move(rows.error()));
  if (method == "run") co_return nlohmann::json::array();
  if (method == "get") co_return rows->empty() ? nlohmann::json::array() : std::move(rows->front());
  co_return nlohmann::json(std::move(*rows));
}

}  // namespace db_execute
