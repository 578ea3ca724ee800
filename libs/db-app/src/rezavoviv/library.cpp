#include "db-app/rezavoviv/library.hpp"

#include <array>
#include <map>
#include <optional>
#include <string>

#include <json/write.hpp>

#include "db-app/rezavoviv/sync_state.hpp"
#include "sql.hpp"

namespace db_app {
using detail::carried;

namespace {

// The rows that travel with a connection, in the order they are read.
constexpr std::array<std::string_view, 4> kRecoveryKeys = {detail::kResyncPendingKey, detail::kRecoveryStateKey,
                                                           detail::kResetAppliedKey,
                                                           detail::kReceiveOnlyResetAppliedKey};

// The connection a switch leaves: the active one, else the library's own account's, else none.
RezavovivResult<std::optional<std::string>> outgoing_account(db_core::Connection& conn, std::string_view library) {
  return carried(detail::query_optional_text_sql(
      conn,
      "SELECT account_user_id FROM local_library_connections WHERE active = 1 OR account_user_id = ? "
      "ORDER BY active DESC LIMIT 1",
      library));
}

// The id of the rows saved for a connection's account (sync_state.hpp).
std::string saved_rows_id(std::string_view account) { return std::string(kSavedRecoveryPrefix) + std::string(account); }

// Moves the live recovery rows into the outgoing account's saved row: each row's text kept as a JSON
// string under its key, members in key order. With no outgoing account the rows are left in place:
// deleting them would abandon a pending recovery that no connection keeps.
RezavovivResult<void> save_recovery_rows(db_core::Connection& conn, const std::optional<std::string>& outgoing) {
  if (!outgoing) return {};
  std::map<std::string, std::string> saved;
  for (const auto key : kRecoveryKeys) {
    auto value = detail::sync_state_read(conn, key);
    if (!value) return std::unexpected(value.error());
    if (*value) saved.emplace(key, std::move(**value));
    if (auto r = detail::execute_carried(conn, "DELETE FROM sync_state WHERE id = ?", key); !r) return r;
  }
  return detail::execute_carried(conn,
                                 "INSERT INTO sync_state (id, value_json) VALUES (?, ?) ON CONFLICT(id) DO UPDATE SET "
                                 "value_json = excluded.value_json, updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now')",
                                 saved_rows_id(*outgoing), json::to_text(saved));
}

}  // namespace

RezavovivResult<bool> local_library_connection_exists(db_core::Connection& conn, std::string_view account_user_id,
                                                      std::string_view library_workspace_id) {
  return carried(detail::query_bool_sql(conn,
                                        "SELECT EXISTS(SELECT 1 FROM local_library_connections "
                                        "WHERE account_user_id = ? AND library_workspace_id = ?)",
                                        account_user_id, library_workspace_id));
}

RezavovivResult<bool> local_library_workspace_exists(db_core::Connection& conn, std::string_view workspace_id) {
  return carried(detail::query_bool_sql(
      conn, "SELECT EXISTS(SELECT 1 FROM local_library_connections WHERE library_workspace_id = ?)", workspace_id));
}

RezavovivResult<void> local_library_connection_write(db_core::Connection& conn, std::string_view account_user_id,
                                                     std::string_view library_workspace_id) {
  auto connected = carried(detail::query_optional_text_sql(
      conn, "SELECT library_workspace_id FROM local_library_connections WHERE account_user_id = ?", account_user_id));
  if (!connected) return std::unexpected(connected.error());
  if (*connected) {
    if (**connected == library_workspace_id) return {};
    return rezavoviv_fail(RezavovivStateError::Kind::bound_to_different_account);
  }
  if (auto r = detail::execute_carried(conn,
                                       "INSERT INTO local_library_connections (account_user_id, library_workspace_id) "
                                       "VALUES (?, ?) ON CONFLICT(account_user_id) DO NOTHING",
                                       account_user_id, library_workspace_id);
      !r)
    return r;
  // Uploaded objects belong to the account that uploaded them: only the library's own account starts
  // with the cloud object keys.
  return detail::execute_carried(
          conn,
          "INSERT INTO local_library_attachment_state "
          "(account_user_id, attachment_id, cloud_object_key, cloud_sync_enabled) "
          "SELECT ?1, id, CASE WHEN ?1 = workspace_id THEN cloud_object_key ELSE '' END, cloud_sync_enabled "
          "FROM session_attachments WHERE workspace_id = ?2 "
          "ON CONFLICT(account_user_id, attachment_id) DO NOTHING",
          account_user_id, library_workspace_id);
}

RezavovivResult<bool> local_library_switch(db_core::Connection& conn, std::string_view account_user_id,
                                           std::string_view library_workspace_id) {
  auto exists = local_library_connection_exists(conn, account_user_id, library_workspace_id);
  if (!exists || !*exists) return exists;
  auto active = carried(detail::query_bool_sql(
      conn, "SELECT active FROM local_library_connections WHERE account_user_id = ?", account_user_id));
  if (!active || *active) return active;

  // Saved before the active mark moves: the outgoing account is found by it.
  auto outgoing = outgoing_account(conn, library_workspace_id);
  if (!outgoing) return std::unexpected(outgoing.error());
  if (auto saved = save_recovery_rows(conn, *outgoing); !saved) return std::unexpected(saved.error());

  // The incoming account's saved rows; a live row left in place (no outgoing account) is kept.
  if (auto r = detail::execute_carried(conn,
                                       "INSERT INTO sync_state (id, value_json) "
                                       "SELECT saved.key, saved.value FROM sync_state, json_each(value_json) saved "
                                       "WHERE sync_state.id = ?1 AND saved.key IN (?2, ?3, ?4, ?5) "
                                       "ON CONFLICT(id) DO NOTHING",
                                       saved_rows_id(account_user_id), kRecoveryKeys[0], kRecoveryKeys[1],
                                       kRecoveryKeys[2], kRecoveryKeys[3]);
      !r)
    return std::unexpected(r.error());
  if (auto r = detail::execute_carried(conn,
                                       "UPDATE attachment_transfer_jobs SET phase = 'completed', "
                                       "attempt_count = attempt_count + 1, "
                                       "completed_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') "
                                       "WHERE workspace_id = ? AND phase != 'completed'",
                                       library_workspace_id);
      !r)
    return std::unexpected(r.error());
  // Cleared before the new mark is set: the unique index admits one active row at a time.
  if (auto r = detail::execute_carried(conn, "UPDATE local_library_connections SET active = 0 WHERE active = 1"); !r)
    return std::unexpected(r.error());
  if (auto r = detail::execute_carried(
          conn, "UPDATE local_library_connections SET active = 1 WHERE account_user_id = ?", account_user_id);
      !r)
    return std::unexpected(r.error());
  // The account is active by now, so the attachment trigger writes these values back as its state rows,
  // and the dirty-row trigger queues each attachment for publication.
  if (auto r = detail::execute_carried(conn,
                                       "UPDATE session_attachments SET "
                                       "cloud_object_key = COALESCE((SELECT s.cloud_object_key "
                                       "FROM local_library_attachment_state s "
                                       "WHERE s.account_user_id = ?1 AND s.attachment_id = session_attachments.id), ''), "
                                       "cloud_sync_enabled = COALESCE((SELECT s.cloud_sync_enabled "
                                       "FROM local_library_attachment_state s "
                                       "WHERE s.account_user_id = ?1 AND s.attachment_id = session_attachments.id), "
                                       "cloud_sync_enabled) "
                                       "WHERE workspace_id = ?2",
                                       account_user_id, library_workspace_id);
      !r)
    return std::unexpected(r.error());
  return true;
}

}  // namespace db_app
