#include "db-app/e2ee/library.hpp"

#include "statement_support.hpp"

namespace db_app {
using detail::db_fail;

ReplicaResult<LibraryRoute> replica_library_route(db_core::Connection& conn, std::string_view workspace_id) {
  auto stmt = conn.prepare_cached(
      "SELECT library_workspace_id, active FROM local_library_connections WHERE account_user_id = ?");
  if (!stmt) return db_fail(stmt);
  if (auto r = stmt->bind_text(1, workspace_id); !r) return db_fail(r);
  auto row = stmt->step();
  if (!row) return db_fail(row);
  LibraryRoute route{std::string(workspace_id), std::string(workspace_id), false, true};
  if (*row) {
    route.library_workspace_id = stmt->column_text(0);
    route.connected = true;
    route.active = stmt->column_int64(1) != 0;
  }
  return route;
}

std::string replica_route_row_id(const LibraryRoute& route, std::string_view table, std::string_view row_id) {
  if (table == "humans" && row_id == route.account_user_id) return route.library_workspace_id;
  return std::string(row_id);
}

bool replica_is_identity_field(std::string_view table, std::string_view field) {
  return field == "created_by" || field == "updated_by" || field == "owner_user_id" ||
         (table == "action_items" && field == "assignee_human_id") ||
         (table == "session_participants" && field == "human_id");
}

nlohmann::json replica_route_value_translate(std::string_view table, std::string_view field, nlohmann::json value,
                                             std::string_view from, std::string_view to) {
  if (replica_is_identity_field(table, field) && value.is_string() && value.get_ref<const std::string&>() == from)
    return nlohmann::json(std::string(to));
  return value;
}

nlohmann::json replica_route_value_to_local(const LibraryRoute& route, std::string_view table,
                                            std::string_view field, nlohmann::json value) {
  return replica_route_value_translate(table, field, std::move(value), route.account_user_id,
                                       route.library_workspace_id);
}

ReplicaResult<nlohmann::json> library_outbound_value(db_core::Connection& conn, const LibraryRoute& route,
                                                     std::string_view table, std::string_view row_id,
                                                     std::string_view column, nlohmann::json value) {
  if (table == "session_attachments" && (column == "cloud_object_key" || column == "cloud_sync_enabled")) {
    auto stmt = conn.prepare_cached(
        "SELECT cloud_object_key, cloud_sync_enabled FROM local_library_attachment_state\n"
        "                 WHERE account_user_id = ? AND attachment_id = ?");
    if (!stmt) return db_fail(stmt);
    if (auto r = stmt->bind_text(1, route.account_user_id); !r) return db_fail(r);
    if (auto r = stmt->bind_text(2, row_id); !r) return db_fail(r);
    auto row = stmt->step();
    if (!row) return db_fail(row);
    const bool key = column == "cloud_object_key";
    if (*row) return key ? nlohmann::json(stmt->column_text(0)) : nlohmann::json(stmt->column_int64(1));
    if (route.connected) return key ? nlohmann::json("") : nlohmann::json(0);
  }
  return replica_route_value_translate(table, column, std::move(value), route.library_workspace_id,
                                       route.account_user_id);
}

ReplicaResult<void> library_dirty_rows_requeue(db_core::Connection& conn, std::string_view account_user_id,
                                               std::string_view table, std::string_view row_id,
                                               std::int64_t dirtied_at_ms) {
  auto route = replica_library_route(conn, account_user_id);
  if (!route) return std::unexpected(route.error());
  return library_dirty_rows_requeue(conn, *route, table, row_id, dirtied_at_ms);
}

ReplicaResult<void> library_dirty_rows_requeue(db_core::Connection& conn, const LibraryRoute& route,
                                               std::string_view table, std::string_view row_id,
                                               std::int64_t dirtied_at_ms) {
  const std::string& account_user_id = route.account_user_id;
  const std::string local_row_id = replica_route_row_id(route, table, row_id);
  auto done = detail::execute_bound(
      conn,
      "INSERT INTO e2ee_dirty_rows (workspace_id, table_name, row_id, dirtied_at_ms) "
      "SELECT account_user_id, ?, CASE WHEN ? = 'humans' AND ? = library_workspace_id THEN account_user_id ELSE ? END, ? "
      "FROM local_library_connections WHERE library_workspace_id = ? AND account_user_id != ? "
      "ON CONFLICT(workspace_id, table_name, row_id) DO UPDATE SET generation = e2ee_dirty_rows.generation + 1, "
      "dirtied_at_ms = MAX(e2ee_dirty_rows.dirtied_at_ms, excluded.dirtied_at_ms)",
      table, table, local_row_id, local_row_id, dirtied_at_ms, route.library_workspace_id, account_user_id);
  if (!done) return std::unexpected(done.error());
  return {};
}

}  // namespace db_app
