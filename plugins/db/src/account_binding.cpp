#include <chrono>
#include <utility>

#include <base/utf8.hpp>
#include <base/uuid.hpp>
#include <db-app/rezavoviv/binding.hpp>
#include <db-app/rezavoviv/library.hpp>

#include "db-plugin/account_commands.hpp"
#include "db-plugin/rezavoviv_locks.hpp"

namespace db_plugin {
namespace {

using namespace std::chrono_literals;
using Kind = RezavovivBindingError::Kind;

constexpr auto kPreflightLimit = 2s;

// The claim, inside one BEGIN IMMEDIATE transaction: the binding is read (made when missing), a local
// library connected to the account is accepted as it is, another account's library is refused, and an
// unowned binding (or one whose previous account left no personal rows) is given to the account.
std::expected<void, RezavovivBindingError> claim_binding(db_core::Connection& conn, const std::string& account) {
  return db_core::in_transaction(
      conn,
      [&]() -> std::expected<void, RezavovivBindingError> {
        auto binding = db_app::rezavoviv_binding_read(conn);
        if (!binding) return std::unexpected(std::move(binding.error()));
        auto connected = db_app::local_library_connection_exists(conn, account, binding->workspace_id);
        if (!connected) return std::unexpected(std::move(connected.error()));
        if (*connected) return {};
        auto library = db_app::local_library_workspace_exists(conn, binding->workspace_id);
        if (!library) return std::unexpected(std::move(library.error()));
        if (*library) return std::unexpected(RezavovivBindingError(Kind::bound_to_different_account));
        return db_app::rezavoviv_binding_bind_account(conn, account);
      },
      "BEGIN IMMEDIATE");
}

}  // namespace

std::optional<std::string> canonical_account_id(std::string_view text) {
  return base::uuid_canonical_text(base::trim_unicode_white_space(text));
}

async::Task<DbResult<bool>> bind_rezavoviv_account(std::shared_ptr<DbRuntime> runtime, std::string account_user_id) {
  auto locks = co_await lock_exclusive_by(runtime->control_lock(), runtime->data_access_gate(),
                                          async::Clock::global().now() + kPreflightLimit);
  if (!locks) co_return std::unexpected(DbPluginError::io("RezavOviv account binding lock preflight timed out"));
  if (auto ready = co_await db_runtime_ready(runtime); !ready) co_return std::unexpected(std::move(ready.error()));

  // The ids the rest of the system compares are canonical UUIDs: an id that is none is refused like a
  // blank one, and the binding stores the canonical form.
  std::expected<void, RezavovivBindingError> claimed = std::unexpected(RezavovivBindingError(Kind::invalid_workspace_id));
  if (auto canonical = canonical_account_id(account_user_id)) {
    if (auto account = validate_workspace_id(*canonical))
      claimed = co_await runtime->db().run([&](db_core::Connection& conn) { return claim_binding(conn, *account); });
  }
  if (claimed) co_return true;
  // A refused claim resets the RezavOviv runtime: it must not go on syncing another account's data.
  (void)co_await runtime->rezavoviv()->suspend();
  if (claimed.error().kind() == Kind::bound_to_different_account) co_return false;
  co_return std::unexpected(DbPluginError(std::move(claimed.error())));
}

}  // namespace db_plugin
