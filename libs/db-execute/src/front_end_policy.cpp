#include "db-execute/front_end_policy.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <iterator>
#include <cctype>
#include <string>

#include "async/clock.hpp"

namespace db_execute {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

constexpr std::string_view kFunctions[] = {
    // core scalar
    "abs", "changes", "char", "coalesce", "concat", "concat_ws", "format", "glob", "hex", "ifnull", "iif", "instr",
    "last_insert_rowid", "length", "like", "likelihood", "likely", "lower", "ltrim", "max", "min", "nullif",
    "octet_length", "printf", "quote", "random", "randomblob", "replace", "round", "rtrim", "sign", "soundex",
    "sqlite_source_id", "sqlite_version", "substr", "substring", "total_changes", "trim", "typeof", "unhex",
    "unicode", "unlikely", "upper", "zeroblob",
    // aggregate
    "avg", "count", "group_concat", "string_agg", "sum", "total",
    // window
    "row_number", "rank", "dense_rank", "percent_rank", "cume_dist", "ntile", "lag", "lead", "first_value",
    "last_value", "nth_value",
    // math
    "acos", "acosh", "asin", "asinh", "atan", "atan2", "atanh", "ceil", "ceiling", "cos", "cosh", "degrees", "exp",
    "floor", "ln", "log", "log10", "log2", "mod", "pi", "pow", "power", "radians", "sin", "sinh", "sqrt", "tan",
    "tanh", "trunc",
    // date and time
    "date", "time", "datetime", "julianday", "unixepoch", "strftime", "timediff", "current_date", "current_time",
    "current_timestamp",
    // JSON (the -> and ->> operators are calls of functions of those names)
    "json", "json_array", "json_array_length", "json_error_position", "json_extract", "json_group_array",
    "json_group_object", "json_insert", "json_object", "json_patch", "json_quote", "json_remove", "json_replace",
    "json_set", "json_type", "json_valid", "jsonb", "->", "->>",
    // FTS5: the MATCH operator and the auxiliary functions
    "match", "bm25", "highlight", "snippet",
};

// Readable pragmas; those marked take an object name (or, for the checks, a table or a count) as argument.
struct PragmaRule {
  std::string_view name;
  bool takes_argument;
};
constexpr PragmaRule kPragmas[] = {
    {"application_id", false}, {"collation_list", false}, {"compile_options", false}, {"data_version", false},
    {"database_list", false},  {"encoding", false},       {"foreign_key_check", true}, {"foreign_key_list", true},
    {"foreign_keys", false},   {"freelist_count", false}, {"function_list", false},   {"index_info", true},
    {"index_list", true},      {"index_xinfo", true},     {"integrity_check", true},  {"journal_mode", false},
    {"module_list", false},    {"page_count", false},     {"page_size", false},       {"pragma_list", false},
    {"quick_check", true},     {"schema_version", false}, {"table_info", true},       {"table_list", true},
    {"table_xinfo", true},     {"user_version", false},
};

}  // namespace

bool front_end_function_allowed(std::string_view name) {
  return std::ranges::find(kFunctions, lower(name)) != std::end(kFunctions);
}

bool front_end_pragma_allowed(std::string_view name, const char* argument) {
  const auto key = lower(name);
  const auto rule = std::ranges::find(kPragmas, key, &PragmaRule::name);
  if (rule == std::end(kPragmas)) return false;
  return argument == nullptr || rule->takes_argument;
}

std::optional<db_core::AuthorizerVerdict> front_end_list_verdict(const db_core::AuthorizerRequest& request) {
  using db_core::AuthorizerVerdict;
  switch (request.action) {
    case SQLITE_FUNCTION:
      return request.arg2 != nullptr && front_end_function_allowed(request.arg2) ? AuthorizerVerdict::allow
                                                                                 : AuthorizerVerdict::deny;
    case SQLITE_PRAGMA:
      return request.arg1 != nullptr && front_end_pragma_allowed(request.arg1, request.arg2)
                 ? AuthorizerVerdict::allow
                 : AuthorizerVerdict::deny;
    default:
      return std::nullopt;
  }
}

StatementLimitScope::StatementLimitScope(db_core::Connection& conn, async::TimePoint deadline,
                                         std::shared_ptr<const StopFlag> stop)
    : conn_(conn) {
  conn_.set_progress_check([&conn, deadline, stop = std::move(stop)] {
    return (stop && stop->raised() && !conn.stepping_a_write()) || async::Clock::global().now() >= deadline;
  });
}

StatementLimitScope::~StatementLimitScope() { conn_.clear_progress_check(); }

}  // namespace db_execute
