// The workspace projection apply: eviction of lost workspaces' sessions, then the refill of the
// workspace tables and the pending marker.
#include "db-app/rezavoviv/projection.hpp"

#include <algorithm>
#include <iterator>
#include <nlohmann/json.hpp>

#include "db-app/rezavoviv/binding.hpp"
#include "sql.hpp"
#include "cancellable_step.hpp"

namespace db_app {

using namespace detail;
using Kind = RezavovivStateError::Kind;

namespace {

RezavovivResult<void> check(const CancelSignal& cancel) {
  if (cancel.is_cancelled()) return rezavoviv_fail(Kind::projection_cancelled);
  return {};
}

// The frame around both steps: the projection checked, the flag tested, then the body in its own
// cancellable BEGIN IMMEDIATE transaction.
template <class Body>
std::invoke_result_t<Body&> in_projection_step(db_core::Connection& conn,
                                               const RezavovivWorkspaceProjection& projection,
                                               const CancelSignal& cancel, Body&& body) {
  if (auto valid = validate_workspace_projection(projection); !valid) return std::unexpected(valid.error());
  if (auto c = check(cancel); !c) return std::unexpected(c.error());
  return in_cancellable_transaction(conn, cancel, Kind::projection_cancelled, std::forward<Body>(body));
}

// Runs a paged statement whose only result column is a text key, binding (leading..., cursor when
// given, 128), until a page returns fewer than 128 rows; the cursor is the page's greatest key. An
// empty `next_page_sql`: the statement removes what it returns, so every page repeats the first.
RezavovivResult<void> for_each_key_page(db_core::Connection& conn, std::string_view first_page_sql,
                                        std::string_view next_page_sql, const std::vector<std::string>& leading,
                                        const CancelSignal& cancel) {
  std::optional<std::string> cursor;
  while (true) {
    if (auto c = check(cancel); !c) return c;
    auto stmt = conn.prepare_cached(cursor ? next_page_sql : first_page_sql);
    if (!stmt) return rezavoviv_fail(stmt.error());
    int index = 1;
    for (const auto& value : leading)
      if (auto bound = stmt->bind_text(index++, value); !bound) return rezavoviv_fail(bound.error());
    if (cursor)
      if (auto bound = stmt->bind_text(index++, *cursor); !bound) return rezavoviv_fail(bound.error());
    if (auto bound = stmt->bind_int64(index, kPageSize); !bound) return rezavoviv_fail(bound.error());
    std::vector<std::string> keys;
    while (true) {
      auto row = stmt->step();
      if (!row) return rezavoviv_fail(row.error());
      if (!*row) break;
      keys.push_back(stmt->column_text(0));
    }
    if (auto c = check(cancel); !c) return c;
    const bool full = keys.size() == static_cast<std::size_t>(kPageSize);
    if (!full) return {};
    if (!next_page_sql.empty()) cursor = *std::max_element(keys.begin(), keys.end());
  }
}

// The pending marker the replace step writes, settled before any table is touched.
RezavovivResult<std::optional<std::string>> settle_marker(db_core::Connection& conn,
                                                          const RezavovivWorkspaceProjection& projection,
                                                          const CancelSignal& cancel, bool create_pending_marker) {
  auto stored = sync_state_read(conn, kRecoveryStateKey);
  if (!stored) return std::unexpected(stored.error());
  if (auto c = check(cancel); !c) return std::unexpected(c.error());
  if (!*stored) {
    if (!create_pending_marker) return std::optional<std::string>{};
    auto fresh = new_random_uuid();
    if (!fresh) return std::unexpected(fresh.error());
    return std::optional<std::string>(std::move(*fresh));
  }
  auto state = recovery_state_parse(**stored);
  if (!state) return std::unexpected(state.error());
  if (state->account_user_id != projection.account_user_id || state->workspace_id != projection.personal_workspace_id)
    return rezavoviv_fail(Kind::recovery_state_changed);
  return std::optional<std::string>(state->generation);
}

}  // namespace

RezavovivResult<std::set<std::string>> rezavoviv_membership_workspaces_load(db_core::Connection& conn,
                                                                            std::string_view account_user_id,
                                                                            const CancelSignal& cancel) {
  // The membership id is the cursor, so this loop keeps its own (the rows carry two columns).
  std::set<std::string> workspaces;
  std::optional<std::string> cursor;
  const std::string account(account_user_id);
  while (true) {
    if (auto c = check(cancel); !c) return std::unexpected(c.error());
    auto stmt = cursor ? prepare_bound_sql(conn,
                                           "SELECT id, workspace_id FROM workspace_memberships "
                                           "WHERE user_id = ? AND deleted_at IS NULL AND id > ? ORDER BY id LIMIT ?",
                                           account, *cursor, kPageSize)
                       : prepare_bound_sql(conn,
                                           "SELECT id, workspace_id FROM workspace_memberships "
                                           "WHERE user_id = ? AND deleted_at IS NULL ORDER BY id LIMIT ?",
                                           account, kPageSize);
    if (!stmt) return rezavoviv_fail(stmt.error());
    std::int64_t rows = 0;
    while (true) {
      auto row = stmt->step();
      if (!row) return rezavoviv_fail(row.error());
      if (!*row) break;
      ++rows;
      cursor = stmt->column_text(0);
      workspaces.insert(stmt->column_text(1));
    }
    if (auto c = check(cancel); !c) return std::unexpected(c.error());
    if (rows < kPageSize) return workspaces;
  }
}

RezavovivResult<void> rezavoviv_session_evictions_enqueue(db_core::Connection& conn, std::string_view workspace_id,
                                                          const CancelSignal& cancel) {
  constexpr std::string_view kUpsert =
      " ORDER BY id LIMIT ? ON CONFLICT(session_id) DO UPDATE SET workspace_id = excluded.workspace_id, "
      "queued_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), attempt_count = 0, last_attempt_at = NULL, "
      "last_error = '' RETURNING session_id";
  static const std::string first =
      "INSERT INTO rezavoviv_session_evictions (session_id, workspace_id) "
      "SELECT id, workspace_id FROM sessions WHERE workspace_id = ?" +
      std::string(kUpsert);
  static const std::string next =
      "INSERT INTO rezavoviv_session_evictions (session_id, workspace_id) "
      "SELECT id, workspace_id FROM sessions WHERE workspace_id = ? AND id > ?" +
      std::string(kUpsert);
  return for_each_key_page(conn, first, next, {std::string(workspace_id)}, cancel);
}

RezavovivResult<void> rezavoviv_projection_table_clear(db_core::Connection& conn, RezavovivProjectionTable table,
                                                       const CancelSignal& cancel) {
  // The statement deletes the first page each time, so it needs no cursor.
  const std::string_view sql =
      table == RezavovivProjectionTable::workspaces
          ? "DELETE FROM workspaces WHERE id IN (SELECT id FROM workspaces ORDER BY id LIMIT ?) RETURNING id"
          : "DELETE FROM workspace_memberships WHERE id IN (SELECT id FROM workspace_memberships ORDER BY id "
            "LIMIT ?) RETURNING id";
  return for_each_key_page(conn, sql, {}, {}, cancel);
}

RezavovivResult<void> rezavoviv_session_evictions_cancel(db_core::Connection& conn, std::string_view workspace_id,
                                                         const CancelSignal& cancel) {
  constexpr std::string_view first =
      "DELETE FROM rezavoviv_session_evictions WHERE session_id IN (SELECT session_id FROM "
      "rezavoviv_session_evictions WHERE workspace_id = ? ORDER BY session_id LIMIT ?) RETURNING session_id";
  constexpr std::string_view next =
      "DELETE FROM rezavoviv_session_evictions WHERE session_id IN (SELECT session_id FROM "
      "rezavoviv_session_evictions WHERE workspace_id = ? AND session_id > ? ORDER BY session_id LIMIT ?) "
      "RETURNING session_id";
  return for_each_key_page(conn, first, next, {std::string(workspace_id)}, cancel);
}

RezavovivResult<RezavovivWorkspaceChange> rezavoviv_projection_evict_lost(
    db_core::Connection& conn, const RezavovivWorkspaceProjection& projection, const CancelSignal& cancel) {
  return in_projection_step(conn, projection, cancel, [&]() -> RezavovivResult<RezavovivWorkspaceChange> {
    if (auto required = rezavoviv_binding_require_account(conn, projection.account_user_id); !required)
      return std::unexpected(required.error());
    if (auto c = check(cancel); !c) return std::unexpected(c.error());
    auto members = rezavoviv_membership_workspaces_load(conn, projection.account_user_id, cancel);
    if (!members) return std::unexpected(members.error());
    std::set<std::string> listed;
    for (const auto& entry : projection.workspaces) listed.insert(entry.id);

    RezavovivWorkspaceChange change;
    std::set_difference(listed.begin(), listed.end(), members->begin(), members->end(),
                        std::back_inserter(change.gained));
    std::set_difference(members->begin(), members->end(), listed.begin(), listed.end(),
                        std::back_inserter(change.lost));
    for (const auto& workspace : change.lost) {
      if (auto queued = rezavoviv_session_evictions_enqueue(conn, workspace, cancel); !queued)
        return std::unexpected(queued.error());
      if (auto c = check(cancel); !c) return std::unexpected(c.error());
    }
    return change;
  });
}

RezavovivResult<std::optional<std::string>> rezavoviv_projection_replace(db_core::Connection& conn,
                                                                         const RezavovivWorkspaceProjection& projection,
                                                                         const CancelSignal& cancel,
                                                                         bool create_pending_marker) {
  return in_projection_step(conn, projection, cancel, [&]() -> RezavovivResult<std::optional<std::string>> {
    if (auto required = rezavoviv_binding_require_account(conn, projection.account_user_id); !required)
      return std::unexpected(required.error());
    if (auto c = check(cancel); !c) return std::unexpected(c.error());
    auto marker = settle_marker(conn, projection, cancel, create_pending_marker);
    if (!marker) return marker;

    for (const auto table : {RezavovivProjectionTable::workspace_memberships, RezavovivProjectionTable::workspaces})
      if (auto cleared = rezavoviv_projection_table_clear(conn, table, cancel); !cleared)
        return std::unexpected(cleared.error());

    for (const auto& entry : projection.workspaces) {
      if (auto inserted = execute_carried(
              conn,
              "INSERT INTO workspaces (id, owner_user_id, kind, name, created_at, updated_at, "
              "deleted_at) VALUES (?, ?, ?, ?, ?, ?, NULL)",
              entry.id, entry.owner_user_id, entry.kind, entry.name, entry.created_at, entry.updated_at);
          !inserted)
        return std::unexpected(inserted.error());
      if (auto c = check(cancel); !c) return std::unexpected(c.error());
      if (auto inserted =
              execute_carried(conn,
                              "INSERT INTO workspace_memberships (id, workspace_id, user_id, role, created_at, "
                              "updated_at, deleted_at) VALUES (?, ?, ?, ?, ?, ?, NULL)",
                              entry.membership_id, entry.id, projection.account_user_id, entry.role,
                              entry.membership_created_at, entry.membership_updated_at);
          !inserted)
        return std::unexpected(inserted.error());
      if (auto c = check(cancel); !c) return std::unexpected(c.error());
      if (auto withdrawn = rezavoviv_session_evictions_cancel(conn, entry.id, cancel); !withdrawn)
        return std::unexpected(withdrawn.error());
      if (auto c = check(cancel); !c) return std::unexpected(c.error());
    }

    if (*marker) {
      const std::string marker_json =
          nlohmann::json(**marker).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      if (auto upserted =
              execute_carried(conn,
                              "INSERT INTO sync_state (id, value_json) VALUES (?, ?) ON CONFLICT(id) DO UPDATE "
                              "SET value_json = excluded.value_json, "
                              "updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now')",
                              kResyncPendingKey, marker_json);
          !upserted)
        return std::unexpected(upserted.error());
      if (auto c = check(cancel); !c) return std::unexpected(c.error());
    }
    return marker;
  });
}

}  // namespace db_app
