// The claim of the local rows for an account, and the rebinding of the placeholder identity.
#include <array>
#include <functional>

#include "db-app/rezavoviv/binding.hpp"
#include "db-app/rezavoviv/library.hpp"
#include "sql.hpp"
#include "cancellable_step.hpp"

namespace db_app {

using namespace detail;
using Kind = RezavovivStateError::Kind;

namespace {

constexpr std::string_view kNilUuid = "00000000-0000-0000-0000-000000000000";

struct ColumnRef {
  std::string_view table;
  std::string_view column;
};

// Every ownership and person reference the identity rebind moves, in the order it visits them.
constexpr std::array<ColumnRef, 17> kIdentityColumns = {{
    {"organizations", "owner_user_id"},
    {"humans", "owner_user_id"},
    {"sessions", "owner_user_id"},
    {"session_documents", "created_by"},
    {"session_documents", "updated_by"},
    {"transcripts", "owner_user_id"},
    {"session_participants", "owner_user_id"},
    {"session_participants", "human_id"},
    {"action_items", "assignee_human_id"},
    {"action_items", "created_by"},
    {"action_items", "updated_by"},
    {"tags", "owner_user_id"},
    {"session_tags", "owner_user_id"},
    {"entity_mentions", "owner_user_id"},
    {"chat_groups", "owner_user_id"},
    {"chat_messages", "owner_user_id"},
    {"daily_notes", "owner_user_id"},
}};

// The `humans` row `?3` copied to id `?1` (owner `?2`), merged into a row already there: text
// details kept unless empty, the larger pin, the first pin order, the earlier creation, the later
// update, live when either side is.
constexpr std::string_view kMergePersonSql =
    "INSERT INTO humans (id, workspace_id, owner_user_id, organization_id, name, email, phone, job_title, "
    "linkedin_username, memo, pinned, pin_order, metadata_json, created_at, updated_at, deleted_at) "
    "SELECT ?1, workspace_id, ?2, organization_id, name, email, phone, job_title, linkedin_username, memo, "
    "pinned, pin_order, metadata_json, created_at, updated_at, deleted_at FROM humans WHERE id = ?3 "
    "ON CONFLICT(id) DO UPDATE SET "
    "workspace_id = excluded.workspace_id, "
    "owner_user_id = excluded.owner_user_id, "
    "organization_id = CASE WHEN humans.organization_id = '' THEN excluded.organization_id "
    "ELSE humans.organization_id END, "
    "name = CASE WHEN humans.name = '' THEN excluded.name ELSE humans.name END, "
    "email = CASE WHEN humans.email = '' THEN excluded.email ELSE humans.email END, "
    "phone = CASE WHEN humans.phone = '' THEN excluded.phone ELSE humans.phone END, "
    "job_title = CASE WHEN humans.job_title = '' THEN excluded.job_title ELSE humans.job_title END, "
    "linkedin_username = CASE WHEN humans.linkedin_username = '' THEN excluded.linkedin_username "
    "ELSE humans.linkedin_username END, "
    "memo = CASE WHEN humans.memo = '' THEN excluded.memo ELSE humans.memo END, "
    "pinned = max(humans.pinned, excluded.pinned), "
    "pin_order = COALESCE(humans.pin_order, excluded.pin_order), "
    "metadata_json = CASE WHEN humans.metadata_json IN ('', '{}') THEN excluded.metadata_json "
    "ELSE humans.metadata_json END, "
    "created_at = min(humans.created_at, excluded.created_at), "
    "updated_at = max(humans.updated_at, excluded.updated_at), "
    "deleted_at = CASE WHEN humans.deleted_at IS NULL OR excluded.deleted_at IS NULL THEN NULL "
    "ELSE max(humans.deleted_at, excluded.deleted_at) END";

RezavovivResult<void> check(const CancelSignal& cancel) {
  if (cancel.is_cancelled()) return rezavoviv_fail(Kind::claim_cancelled);
  return {};
}

// Pages through (id, column) of `table` with the flag tested before and after every fetch; `visit`
// receives each page (and tests the flag around its own writes).
RezavovivResult<void> for_each_page(db_core::Connection& conn, std::string_view table, std::string_view column,
                                    const CancelSignal& cancel,
                                    const std::function<RezavovivResult<void>(const IdValuePage&)>& visit) {
  std::optional<std::string> cursor;
  while (true) {
    if (auto c = check(cancel); !c) return c;
    auto page = rezavoviv_page_id_column(conn, table, column, cursor);
    if (!page) return std::unexpected(page.error());
    if (auto c = check(cancel); !c) return c;
    if (!page->empty()) {
      if (auto visited = visit(*page); !visited) return visited;
    }
    if (page->size() < static_cast<std::size_t>(kPageSize)) return {};
    cursor = page->back().first;
  }
}

// The update of one page's ids, with the flag tested before and after it.
RezavovivResult<void> update_checked(db_core::Connection& conn, std::string_view table, std::string_view column,
                                     std::string_view value, const std::vector<std::string>& ids,
                                     const CancelSignal& cancel) {
  if (ids.empty()) return {};
  if (auto c = check(cancel); !c) return c;
  if (auto updated = rezavoviv_update_column_by_ids(conn, table, column, value, ids); !updated) return updated;
  return check(cancel);
}

// Within a session, the live participant rows of `old_id` that would duplicate a live row of
// `new_id`, or another live row of `old_id` with a smaller id, are soft-deleted.
RezavovivResult<void> soft_delete_duplicate_participants(db_core::Connection& conn, const std::vector<std::string>& ids,
                                                         std::string_view old_id, std::string_view new_id) {
  const std::string sql =
      "UPDATE session_participants AS duplicate SET deleted_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), "
      "updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE duplicate.id IN (" +
      placeholders(ids.size()) +
      ") AND duplicate.human_id = ? AND duplicate.deleted_at IS NULL AND EXISTS (SELECT 1 FROM "
      "session_participants AS keeper WHERE keeper.session_id = duplicate.session_id AND keeper.deleted_at IS NULL "
      "AND keeper.id <> duplicate.id AND (keeper.human_id = ? OR (keeper.human_id = ? AND keeper.id < duplicate.id)))";
  auto stmt = conn.prepare(sql);
  if (!stmt) return rezavoviv_fail(stmt.error());
  int index = 1;
  for (const auto& id : ids)
    if (auto bound = stmt->bind_text(index++, id); !bound) return rezavoviv_fail(bound.error());
  for (const auto value : {old_id, new_id, old_id})
    if (auto bound = stmt->bind_text(index++, value); !bound) return rezavoviv_fail(bound.error());
  if (auto ran = stmt->run(); !ran) return rezavoviv_fail(ran.error());
  return {};
}

// The ids of the page whose value is `value`.
std::vector<std::string> ids_with_value(const IdValuePage& page, std::string_view value) {
  std::vector<std::string> ids;
  for (const auto& [id, held] : page)
    if (held == value) ids.push_back(id);
  return ids;
}

}  // namespace

RezavovivResult<IdValuePage> rezavoviv_page_id_column(db_core::Connection& conn, std::string_view table,
                                                      std::string_view column,
                                                      const std::optional<std::string>& cursor) {
  std::string sql = "SELECT id, " + std::string(column) + " FROM " + std::string(table);
  if (cursor) sql += " WHERE id > ?";
  sql += " ORDER BY id LIMIT ?";
  auto stmt = conn.prepare_cached(sql);
  if (!stmt) return rezavoviv_fail(stmt.error());
  int index = 1;
  if (cursor)
    if (auto bound = stmt->bind_text(index++, *cursor); !bound) return rezavoviv_fail(bound.error());
  if (auto bound = stmt->bind_int64(index, kPageSize); !bound) return rezavoviv_fail(bound.error());
  IdValuePage page;
  while (true) {
    auto row = stmt->step();
    if (!row) return rezavoviv_fail(row.error());
    if (!*row) return page;
    page.emplace_back(stmt->column_text(0), stmt->column_text(1));
  }
}

RezavovivResult<void> rezavoviv_update_column_by_ids(db_core::Connection& conn, std::string_view table,
                                                     std::string_view column, std::string_view value,
                                                     std::span<const std::string> ids) {
  const std::string sql = "UPDATE " + std::string(table) + " SET " + std::string(column) + " = ? WHERE id IN (" +
                          placeholders(ids.size()) + ")";
  auto stmt = conn.prepare(sql);
  if (!stmt) return rezavoviv_fail(stmt.error());
  if (auto bound = stmt->bind_text(1, value); !bound) return rezavoviv_fail(bound.error());
  int index = 2;
  for (const auto& id : ids)
    if (auto bound = stmt->bind_text(index++, id); !bound) return rezavoviv_fail(bound.error());
  if (auto ran = stmt->run(); !ran) return rezavoviv_fail(ran.error());
  return {};
}

RezavovivResult<void> rezavoviv_rebind_identity(db_core::Connection& conn, std::string_view old_id,
                                                std::string_view new_id, const CancelSignal& cancel) {
  if (auto c = check(cancel); !c) return c;
  if (old_id.empty() || old_id == new_id) return {};
  const std::string from(old_id);
  const std::string to(new_id);

  if (auto merged = execute_carried(conn, kMergePersonSql, to, to, from); !merged) return merged;
  if (auto c = check(cancel); !c) return c;

  auto duplicates = for_each_page(conn, "session_participants", "human_id", cancel, [&](const IdValuePage& page) {
    const auto ids = ids_with_value(page, from);
    if (ids.empty()) return RezavovivResult<void>{};
    if (auto c = check(cancel); !c) return c;
    if (auto done = soft_delete_duplicate_participants(conn, ids, from, to); !done) return done;
    return check(cancel);
  });
  if (!duplicates) return duplicates;

  for (const auto& ref : kIdentityColumns) {
    auto moved = for_each_page(conn, ref.table, ref.column, cancel, [&](const IdValuePage& page) {
      return update_checked(conn, ref.table, ref.column, to, ids_with_value(page, from), cancel);
    });
    if (!moved) return moved;
  }

  if (auto deleted = execute_carried(conn, "DELETE FROM humans WHERE id = ?", from); !deleted) return deleted;
  return check(cancel);
}

RezavovivResult<void> rezavoviv_workspace_claim(db_core::Connection& conn, std::string_view account_user_id,
                                                const CancelSignal& cancel) {
  auto account = validate_workspace_id(account_user_id);
  if (!account) return std::unexpected(account.error());
  const std::string& x = *account;
  if (auto c = check(cancel); !c) return c;

  return in_cancellable_transaction(conn, cancel, Kind::claim_cancelled, [&]() -> RezavovivResult<void> {
    if (auto c = check(cancel); !c) return c;
    auto binding = rezavoviv_binding_read(conn);
    if (!binding) return std::unexpected(binding.error());
    if (auto c = check(cancel); !c) return c;

    auto switched = local_library_switch(conn, x, binding->workspace_id);
    if (!switched) return std::unexpected(switched.error());
    if (*switched) return {};
    auto library = local_library_workspace_exists(conn, binding->workspace_id);
    if (!library) return std::unexpected(library.error());
    if (*library) return rezavoviv_fail(Kind::bound_to_different_account);

    auto detached = rezavoviv_binding_detach_other_account(conn, *binding, x);
    if (!detached) return std::unexpected(detached.error());
    const std::string local = detached->workspace_id;
    if (local == x && detached->account_user_id == x) return {};

    // Every table is checked before any row moves, so a refusal leaves nothing half claimed.
    for (const auto table : rezavoviv_synced_tables()) {
      auto checked = for_each_page(conn, table, "workspace_id", cancel, [&](const IdValuePage& page) {
        for (const auto& [id, workspace] : page)
          if (!workspace.empty() && workspace != local && workspace != x)
            return RezavovivResult<void>(
                std::unexpected(RezavovivStateError::rows_of_other_workspace(std::string(table))));
        return RezavovivResult<void>{};
      });
      if (!checked) return checked;
    }
    for (const auto table : rezavoviv_synced_tables()) {
      auto claimed = for_each_page(conn, table, "workspace_id", cancel, [&](const IdValuePage& page) {
        std::vector<std::string> ids;
        for (const auto& [id, workspace] : page)
          if (workspace.empty() || (workspace == local && local != x)) ids.push_back(id);
        return update_checked(conn, table, "workspace_id", x, ids, cancel);
      });
      if (!claimed) return claimed;
    }

    if (auto rebound = rezavoviv_rebind_identity(conn, local, x, cancel); !rebound) return rebound;
    if (local != kNilUuid)
      if (auto rebound = rezavoviv_rebind_identity(conn, kNilUuid, x, cancel); !rebound) return rebound;
    if (auto written = rezavoviv_binding_write(conn, {.workspace_id = x, .account_user_id = x}); !written)
      return written;
    return check(cancel);
  });
}

}  // namespace db_app
