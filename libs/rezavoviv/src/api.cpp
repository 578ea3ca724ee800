#include "rezavoviv/api.hpp"

#include <variant>


namespace rezavoviv {
namespace {

using Argument = std::variant<std::string_view, std::int64_t>;

// Runs `sql` with `arguments` bound to ?1, ?2, ... and hands back the statement on its first row.
Result<db_core::Statement> call(db_core::Connection& conn, std::string_view sql,
                                std::initializer_list<Argument> arguments = {}) {
  auto stmt = conn.prepare(sql);
  if (!stmt) return std::unexpected(stmt.error());
  int index = 1;
  for (const auto& argument : arguments) {
    auto bound = std::holds_alternative<std::string_view>(argument)
                     ? stmt->bind_text(index, std::get<std::string_view>(argument))
                     : stmt->bind_int64(index, std::get<std::int64_t>(argument));
    if (!bound) return std::unexpected(bound.error());
    ++index;
  }
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(db_core::Error::row_not_found());
  return std::move(*stmt);
}

Result<void> action(db_core::Connection& conn, std::string_view sql, std::initializer_list<Argument> arguments = {}) {
  auto stmt = call(conn, sql, arguments);
  if (!stmt) return std::unexpected(stmt.error());
  return {};
}

Result<std::string> text(db_core::Connection& conn, std::string_view sql,
                         std::initializer_list<Argument> arguments = {}) {
  auto stmt = call(conn, sql, arguments);
  if (!stmt) return std::unexpected(stmt.error());
  return stmt->column_text(0);
}

Result<NetworkResult> network_result(db_core::Connection& conn, std::string_view sql,
                                     std::initializer_list<Argument> arguments) {
  auto answer = text(conn, sql, arguments);
  if (!answer) return std::unexpected(answer.error());
  auto result = parse_network_result(*answer);
  if (!result) return std::unexpected(result.error());
  return std::move(*result);
}

}  // namespace

Result<std::string> rezavoviv_version(db_core::Connection& conn) { return text(conn, "SELECT rezavoviv_version()"); }

Result<std::vector<std::uint8_t>> rezavoviv_siteid(db_core::Connection& conn) {
  auto stmt = call(conn, "SELECT rezavoviv_siteid()");
  if (!stmt) return std::unexpected(stmt.error());
  return stmt->column_blob(0);
}

Result<bool> rezavoviv_is_enabled(db_core::Connection& conn, std::string_view table) {
  auto stmt = call(conn, "SELECT rezavoviv_is_enabled(?)", {table});
  if (!stmt) return std::unexpected(stmt.error());
  return stmt->column_int64(0) != 0;
}

Result<void> rezavoviv_init(db_core::Connection& conn, std::string_view table, std::optional<std::string_view> algorithm,
                            std::optional<std::int64_t> flags) {
  if (algorithm && flags) return action(conn, "SELECT rezavoviv_init(?, ?, ?)", {table, *algorithm, *flags});
  if (algorithm) return action(conn, "SELECT rezavoviv_init(?, ?)", {table, *algorithm});
  if (flags) return action(conn, "SELECT rezavoviv_init(?, NULL, ?)", {table, *flags});
  return action(conn, "SELECT rezavoviv_init(?)", {table});
}

Result<void> rezavoviv_begin_alter(db_core::Connection& conn, std::string_view table) {
  return action(conn, "SELECT rezavoviv_begin_alter(?)", {table});
}

Result<void> rezavoviv_commit_alter(db_core::Connection& conn, std::string_view table) {
  return action(conn, "SELECT rezavoviv_commit_alter(?)", {table});
}

Result<void> rezavoviv_cleanup(db_core::Connection& conn, std::string_view table) {
  return action(conn, "SELECT rezavoviv_cleanup(?)", {table});
}

Result<void> rezavoviv_set_filter(db_core::Connection& conn, std::string_view table, std::string_view expression) {
  return action(conn, "SELECT rezavoviv_set_filter(?, ?)", {table, expression});
}

Result<void> rezavoviv_set(db_core::Connection& conn, std::string_view key, std::string_view value) {
  return action(conn, "SELECT rezavoviv_set(?, ?)", {key, value});
}

Result<void> rezavoviv_network_init(db_core::Connection& conn, std::string_view connection_string) {
  return action(conn, "SELECT rezavoviv_network_init(?)", {connection_string});
}

Result<void> rezavoviv_network_set_apikey(db_core::Connection& conn, std::string_view api_key) {
  return action(conn, "SELECT rezavoviv_network_set_apikey(?)", {api_key});
}

Result<void> rezavoviv_network_set_token(db_core::Connection& conn, std::string_view token) {
  return action(conn, "SELECT rezavoviv_network_set_token(?)", {token});
}

Result<NetworkStatus> rezavoviv_network_status(db_core::Connection& conn) {
  auto answer = text(conn, "SELECT rezavoviv_network_status()");
  if (!answer) return std::unexpected(answer.error());
  auto status = parse_network_status(*answer);
  if (!status) return std::unexpected(status.error());
  return std::move(*status);
}

Result<NetworkResult> rezavoviv_network_send_changes(db_core::Connection& conn, std::int64_t until_db_version) {
  return network_result(conn, "SELECT rezavoviv_network_send_changes(?)", {until_db_version});
}

Result<NetworkResult> rezavoviv_network_receive_changes(db_core::Connection& conn) {
  return network_result(conn, "SELECT rezavoviv_network_receive_changes(?)", {std::int64_t{1}});
}

Result<void> rezavoviv_network_cleanup(db_core::Connection& conn) {
  return action(conn, "SELECT rezavoviv_network_cleanup()");
}

Result<void> rezavoviv_network_logout(db_core::Connection& conn) {
  return action(conn, "SELECT rezavoviv_network_logout()");
}

Result<void> rezavoviv_terminate(db_core::Connection& conn) { return action(conn, "SELECT rezavoviv_terminate()"); }

}  // namespace rezavoviv
