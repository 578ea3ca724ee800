#pragma once
// One wrapper per SQL function of the sync extension, each one SELECT on the caller's connection (and in
// its transaction, when one is open) with the arguments bound. A failed statement, or one that yields no
// row, is RezavovivError::Database carrying the access layer's error unchanged; the row of an action
// function is read and dropped; a boolean is one integer column (0 false). The network functions' JSON
// answers are read with network_results.hpp, an unreadable one is InvalidNetworkResponse.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db-core/sqlite.hpp"
#include "rezavoviv/error.hpp"
#include "rezavoviv/network_results.hpp"

namespace rezavoviv {

template <class T>
using Result = std::expected<T, RezavovivError>;

// The extension's version text ("1.1.2" for the one this build carries).
Result<std::string> rezavoviv_version(db_core::Connection& conn);
// This database's site id (row 0 of rezavoviv_site_id).
Result<std::vector<std::uint8_t>> rezavoviv_siteid(db_core::Connection& conn);

Result<bool> rezavoviv_is_enabled(db_core::Connection& conn, std::string_view table);
// Puts the table under sync; repeating it with the same arguments succeeds. The algorithm and flags are
// bound only when given ("rezavoviv_init(?)", "(?, ?)", "(?, NULL, ?)", "(?, ?, ?)").
Result<void> rezavoviv_init(db_core::Connection& conn, std::string_view table,
                            std::optional<std::string_view> algorithm = std::nullopt,
                            std::optional<std::int64_t> flags = std::nullopt);
// Bracket a schema change of a synced table inside the caller's transaction.
Result<void> rezavoviv_begin_alter(db_core::Connection& conn, std::string_view table);
Result<void> rezavoviv_commit_alter(db_core::Connection& conn, std::string_view table);
Result<void> rezavoviv_cleanup(db_core::Connection& conn, std::string_view table);
// The SQL expression a row of the table must satisfy to be captured and received.
Result<void> rezavoviv_set_filter(db_core::Connection& conn, std::string_view table, std::string_view expression);
Result<void> rezavoviv_set(db_core::Connection& conn, std::string_view key, std::string_view value);

Result<void> rezavoviv_network_init(db_core::Connection& conn, std::string_view connection_string);
Result<void> rezavoviv_network_set_apikey(db_core::Connection& conn, std::string_view api_key);
Result<void> rezavoviv_network_set_token(db_core::Connection& conn, std::string_view token);
Result<NetworkStatus> rezavoviv_network_status(db_core::Connection& conn);
// Sends the local changes up to `until_db_version`.
Result<NetworkResult> rezavoviv_network_send_changes(db_core::Connection& conn, std::int64_t until_db_version);
Result<NetworkResult> rezavoviv_network_receive_changes(db_core::Connection& conn);
Result<void> rezavoviv_network_cleanup(db_core::Connection& conn);
Result<void> rezavoviv_network_logout(db_core::Connection& conn);
// Releases the connection's extension state.
Result<void> rezavoviv_terminate(db_core::Connection& conn);

}  // namespace rezavoviv
