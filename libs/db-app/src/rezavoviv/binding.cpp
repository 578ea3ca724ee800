// The workspace binding record and the account rules over it.
#include "db-app/rezavoviv/binding.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "db-app/e2ee/replica_value.hpp"
#include "db-app/rezavoviv/library.hpp"
#include "db-app/table_specs.hpp"
#include "sql.hpp"
#include "cancellable_step.hpp"

namespace db_app {

using namespace detail;
using Kind = RezavovivStateError::Kind;

namespace {

constexpr std::string_view kBindingKey = "rezavoviv_workspace_binding";

// The stored binding, read without creating it.
RezavovivResult<std::optional<RezavovivWorkspaceBinding>> stored_binding(db_core::Connection& conn) {
  auto text = sync_state_read(conn, kBindingKey);
  if (!text) return std::unexpected(text.error());
  if (!*text) return std::optional<RezavovivWorkspaceBinding>{};
  auto parsed = workspace_binding_parse(**text);
  if (!parsed) return std::unexpected(parsed.error());
  return std::optional<RezavovivWorkspaceBinding>(std::move(*parsed));
}

RezavovivResult<bool> active_connection_exists(db_core::Connection& conn, std::string_view account,
                                               std::string_view workspace) {
  return carried(query_bool_sql(conn,
                                "SELECT EXISTS(SELECT 1 FROM local_library_connections "
                                "WHERE account_user_id = ? AND library_workspace_id = ? AND active = 1)",
                                account, workspace));
}

bool claimed_by(const RezavovivWorkspaceBinding& binding, std::string_view account) {
  return binding.workspace_id == account && binding.account_user_id == account;
}

}  // namespace

std::span<const std::string_view> rezavoviv_synced_tables() {
  static const std::vector<std::string_view> tables = [] {
    std::vector<std::string_view> names;
    for (const auto& spec : rezavoviv_table_specs()) {
      const auto replicated = std::find(kReplicatedTables.begin(), kReplicatedTables.end(), spec.table_name);
      if (replicated != kReplicatedTables.end()) names.push_back(*replicated);
    }
    return names;
  }();
  return tables;
}

RezavovivResult<RezavovivWorkspaceBinding> rezavoviv_binding_read(db_core::Connection& conn) {
  auto stored = stored_binding(conn);
  if (!stored) return std::unexpected(stored.error());
  if (*stored) return std::move(**stored);
  auto workspace_id = new_random_uuid();
  if (!workspace_id) return std::unexpected(workspace_id.error());
  RezavovivWorkspaceBinding made{.workspace_id = std::move(*workspace_id), .account_user_id = std::nullopt};
  if (auto inserted = execute_carried(conn, "INSERT INTO sync_state (id, value_json) VALUES (?, ?)",
                                      std::string(kBindingKey), workspace_binding_to_json(made));
      !inserted)
    return std::unexpected(inserted.error());
  return made;
}

RezavovivResult<void> rezavoviv_binding_write(db_core::Connection& conn, const RezavovivWorkspaceBinding& binding) {
  return execute_carried(conn,
                         "UPDATE sync_state SET value_json = ?, updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') "
                         "WHERE id = ?",
                         workspace_binding_to_json(binding), std::string(kBindingKey));
}

RezavovivResult<RezavovivWorkspaceBinding> rezavoviv_binding_ensure(db_core::Connection& conn) {
  return db_core::in_transaction(
      conn, [&] { return rezavoviv_binding_read(conn); }, "BEGIN IMMEDIATE");
}

RezavovivResult<bool> rezavoviv_binding_matches_account(db_core::Connection& conn, std::string_view account_user_id) {
  auto account = validate_workspace_id(account_user_id);
  if (!account) return std::unexpected(account.error());
  auto stored = stored_binding(conn);
  if (!stored) return std::unexpected(stored.error());
  if (!*stored) return false;
  const auto& binding = **stored;
  auto active = active_connection_exists(conn, *account, binding.workspace_id);
  if (!active || *active) return active;
  auto library = local_library_workspace_exists(conn, binding.workspace_id);
  if (!library) return std::unexpected(library.error());
  if (*library) return false;
  return claimed_by(binding, *account);
}

RezavovivResult<void> rezavoviv_binding_require_account(db_core::Connection& conn, std::string_view account_user_id) {
  auto stored = stored_binding(conn);
  if (!stored) return std::unexpected(stored.error());
  if (!*stored) return rezavoviv_fail(Kind::invalid_binding);
  const auto& binding = **stored;
  auto active = active_connection_exists(conn, account_user_id, binding.workspace_id);
  if (!active) return std::unexpected(active.error());
  if (*active) return {};
  auto library = local_library_workspace_exists(conn, binding.workspace_id);
  if (!library) return std::unexpected(library.error());
  if (*library || !claimed_by(binding, account_user_id)) return rezavoviv_fail(Kind::bound_to_different_account);
  return {};
}

RezavovivResult<RezavovivWorkspaceBinding> rezavoviv_binding_detach_other_account(
    db_core::Connection& conn, const RezavovivWorkspaceBinding& binding, std::string_view account_user_id) {
  if (!binding.account_user_id || *binding.account_user_id == account_user_id) return binding;
  const std::string& previous = *binding.account_user_id;
  auto holds_rows = [&](std::string_view table) {
    return carried(query_bool_sql(
        conn, "SELECT EXISTS(SELECT 1 FROM " + std::string(table) + " WHERE workspace_id = ?)", previous));
  };
  for (const auto table : rezavoviv_synced_tables()) {
    auto held = holds_rows(table);
    if (!held) return std::unexpected(held.error());
    if (*held) return rezavoviv_fail(Kind::bound_to_different_account);
  }
  auto held = holds_rows("e2ee_records");
  if (!held) return std::unexpected(held.error());
  if (*held) return rezavoviv_fail(Kind::bound_to_different_account);

  RezavovivWorkspaceBinding detached{.workspace_id = binding.workspace_id, .account_user_id = std::nullopt};
  if (detached.workspace_id == previous) {
    auto renewed = new_random_uuid();
    if (!renewed) return std::unexpected(renewed.error());
    detached.workspace_id = std::move(*renewed);
  }
  return detached;
}

RezavovivResult<void> rezavoviv_binding_bind_account(db_core::Connection& conn, std::string_view account_user_id) {
  auto account = validate_workspace_id(account_user_id);
  if (!account) return std::unexpected(account.error());
  return db_core::in_transaction(
      conn,
      [&]() -> RezavovivResult<void> {
        auto binding = rezavoviv_binding_read(conn);
        if (!binding) return std::unexpected(binding.error());
        auto connected = local_library_connection_exists(conn, *account, binding->workspace_id);
        if (!connected) return std::unexpected(connected.error());
        if (*connected) return {};
        auto library = local_library_workspace_exists(conn, binding->workspace_id);
        if (!library) return std::unexpected(library.error());
        if (*library) return rezavoviv_fail(Kind::bound_to_different_account);
        auto detached = rezavoviv_binding_detach_other_account(conn, *binding, *account);
        if (!detached) return std::unexpected(detached.error());
        if (detached->account_user_id) return {};
        detached->account_user_id = *account;
        return rezavoviv_binding_write(conn, *detached);
      },
      "BEGIN IMMEDIATE");
}

}  // namespace db_app
