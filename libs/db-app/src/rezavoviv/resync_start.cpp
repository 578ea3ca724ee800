#include "db-app/rezavoviv/resync_start.hpp"

#include <json/read.hpp>
#include <nlohmann/json.hpp>

#include "cancellable_step.hpp"
#include "db-app/rezavoviv/binding.hpp"
#include "db-app/rezavoviv/recovery.hpp"
#include "sql.hpp"

namespace db_app {

using namespace detail;
using Kind = RezavovivStateError::Kind;

namespace {

// The JSON string a marker row holds, or none for any other value.
std::optional<std::string> json_string(std::string_view value_json) {
  auto decoded = json::from_text<std::string>(value_json);
  if (!decoded) return std::nullopt;
  return std::move(*decoded);
}

}  // namespace

RezavovivResult<bool> rezavoviv_writable_list_current(db_core::Connection& conn, std::string_view workspace_id) {
  auto id = validate_workspace_id(workspace_id);
  if (!id) return std::unexpected(id.error());
  auto marker = sync_state_read(conn, kRezavovivWriteFilterVersionKey);
  if (!marker) return std::unexpected(marker.error());
  if (!*marker) return false;
  const auto version = json_string(**marker);
  if (!version || *version != kRezavovivWriteFilterVersion) return false;
  return carried(query_bool_sql(conn,
                                "SELECT COUNT(*) = 1 AND MAX(allowed_workspace_id) = ?\n"
                                "FROM rezavoviv_writable_workspaces",
                                *id));
}

std::expected<bool, db_core::Error> rezavoviv_write_filter_installed(db_core::Connection& conn,
                                                                     std::span<const rezavoviv::RezavovivTableSpec> tables) {
  auto settings = query_bool_sql(conn,
                                 "SELECT EXISTS(SELECT 1 FROM sqlite_master "
                                 "WHERE type = 'table' AND name = 'rezavoviv_table_settings')");
  if (!settings || !*settings) return settings;
  for (const auto& table : tables) {
    if (!table.enabled) continue;
    auto filtered = query_bool_sql(conn,
                                   "SELECT EXISTS(SELECT 1 FROM rezavoviv_table_settings "
                                   "WHERE tbl_name = ? COLLATE NOCASE AND col_name = '*' AND key = 'filter' AND value = ?)",
                                   table.table_name, kRezavovivWriteFilter);
    if (!filtered || !*filtered) return filtered;
  }
  return true;
}

RezavovivResult<void> rezavoviv_writable_workspaces_replace(db_core::Connection& conn, std::string_view workspace_id) {
  auto id = validate_workspace_id(workspace_id);
  if (!id) return std::unexpected(id.error());
  return db_core::in_transaction(
      conn,
      [&]() -> RezavovivResult<void> {
        if (auto r = execute_carried(conn, "DELETE FROM rezavoviv_writable_workspaces"); !r) return r;
        return execute_carried(conn, "INSERT INTO rezavoviv_writable_workspaces (allowed_workspace_id) VALUES (?)", *id);
      },
      "BEGIN IMMEDIATE");
}

RezavovivResult<std::string> rezavoviv_full_resync_mark_pending(db_core::Connection& conn,
                                                                std::string_view account_user_id,
                                                                std::string_view workspace_id) {
  auto account = validate_workspace_id(account_user_id);
  if (!account) return std::unexpected(account.error());
  if (!is_non_blank(workspace_id)) return rezavoviv_fail(Kind::invalid_recovery_state);
  return db_core::in_transaction(
      conn,
      [&]() -> RezavovivResult<std::string> {
        if (auto owned = rezavoviv_binding_require_account(conn, *account); !owned) return std::unexpected(owned.error());
        auto stored = sync_state_read(conn, kRecoveryStateKey);
        if (!stored) return std::unexpected(stored.error());
        auto pending = sync_state_read(conn, kResyncPendingKey);
        if (!pending) return std::unexpected(pending.error());

        std::string generation;
        if (*stored) {
          auto state = recovery_state_parse(**stored);
          if (!state) return rezavoviv_fail(Kind::invalid_recovery_state);
          if (state->account_user_id != *account || state->workspace_id != workspace_id)
            return rezavoviv_fail(Kind::recovery_state_changed);
          if (*pending) {
            const auto marked = json_string(**pending);
            if (!marked) return rezavoviv_fail(Kind::invalid_recovery_state);
            if (*marked != state->generation) return rezavoviv_fail(Kind::recovery_state_changed);
          }
          generation = std::move(state->generation);
        } else if (*pending) {
          auto marked = json_string(**pending);
          if (!marked) return rezavoviv_fail(Kind::invalid_recovery_state);
          generation = std::move(*marked);
        } else {
          for (const auto key : {kResetAppliedKey, kReceiveOnlyResetAppliedKey})
            if (auto r = execute_carried(conn, "DELETE FROM sync_state WHERE id = ?", key); !r)
              return std::unexpected(r.error());
          auto fresh = new_random_uuid();
          if (!fresh) return std::unexpected(fresh.error());
          generation = std::move(*fresh);
        }
        const std::string marker_json =
            nlohmann::json(generation).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        if (auto r = execute_carried(conn,
                                     "INSERT INTO sync_state (id, value_json) VALUES (?, ?) ON CONFLICT(id) DO UPDATE "
                                     "SET value_json = excluded.value_json, "
                                     "updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now')",
                                     kResyncPendingKey, marker_json);
            !r)
          return std::unexpected(r.error());
        return generation;
      },
      "BEGIN IMMEDIATE");
}

}  // namespace db_app
