#pragma once
// The binding and recovery code's statements: the shared prepare-and-bind helpers with their
// database errors carried in RezavovivStateError, and the `sync_state` ids these modules keep.
#include <string_view>

#include "db-app/rezavoviv/state_error.hpp"
#include "e2ee/statement_support.hpp"

namespace db_app::detail {

inline constexpr std::string_view kResyncPendingKey = "rezavoviv_full_resync_pending";
inline constexpr std::string_view kRecoveryStateKey = "rezavoviv_full_resync_recovery_v1";
inline constexpr std::string_view kResetAppliedKey = "rezavoviv_full_resync_reset_applied";
inline constexpr std::string_view kReceiveOnlyResetAppliedKey = "rezavoviv_full_resync_receive_only_reset_applied";

template <class T>
RezavovivResult<T> carried(std::expected<T, db_core::Error> result) {
  if (!result) return rezavoviv_fail(std::move(result.error()));
  if constexpr (std::is_void_v<T>)
    return {};
  else
    return std::move(*result);
}

// Runs a statement that returns no rows.
template <class... Args>
RezavovivResult<void> execute_carried(db_core::Connection& conn, std::string_view sql, const Args&... args) {
  if (auto r = execute_bound_sql(conn, sql, args...); !r) return rezavoviv_fail(r.error());
  return {};
}

// The `value_json` of a `sync_state` row (sync_state.hpp), or none.
inline RezavovivResult<std::optional<std::string>> sync_state_read(db_core::Connection& conn, std::string_view id) {
  return carried(query_optional_text_sql(conn, "SELECT value_json FROM sync_state WHERE id = ?", id));
}

}  // namespace db_app::detail
