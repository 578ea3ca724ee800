#include "db-plugin/sync_destination.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "db-plugin/account_commands.hpp"
#include "db-plugin/enrollment_approval.hpp"

namespace db_plugin {
namespace {

std::unexpected<std::string> refused(std::string text) { return std::unexpected(std::move(text)); }

std::string text_member(const nlohmann::json& object, const char* name) {
  if (!object.is_object()) return {};
  const auto found = object.find(name);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string{};
}

// The server's own name for sentences.
std::string server_name(const RelayAccess& server) {
  return (server.account ? "your account's server at " : "your relay at ") + server.base;
}

bool same_account(std::string_view a, std::string_view b) {
  const auto left = canonical_account_id(a);
  return left && left == canonical_account_id(b);
}

}  // namespace

E2eeResult<void> target_is_confirmed(const RelayAccess& server, const ConfirmedSyncRecord& record,
                                     const SyncTarget& target) {
  for (const auto& address : target.addresses) {
    const auto named = [&](const std::string& base) {
      return !base.empty() && (address == base || on_relay(base, address));
    };
    if (named(server.base) || named(record.database_id) || named(record.witness_endpoint)) continue;
    return refused("Brevanto syncs this library only through " + server_name(server) + ", as set up in Settings > Sync; " +
                   address + " is not on it, so nothing was sent there.");
  }
  if (target.account && !same_account(*target.account, record.account))
    return refused("Brevanto syncs this library only as the account of " + server_name(server) +
                   ", as set up in Settings > Sync; " + *target.account + " is not that account, so nothing changed.");
  return {};
}

async::Task<E2eeResult<void>> check_sync_target(host::AppHandle app, SyncTarget target) {
  auto reaching = app_relay_access(app);
  auto server = co_await std::move(reaching);
  if (!server) co_return refused(kNoRelaySetUp);
  if (server->token.empty()) co_return refused("Sign in to your account in Settings > Account before syncing through it.");
  auto reading = send_to_sync_server(*server, http::Method::get, "/sync/config", std::nullopt);
  auto reply = co_await std::move(reading);
  if (!reply || reply->status != 200)
    co_return refused("Brevanto could not read the set-up of " + server_name(*server) + ", so it did not change sync.");
  const auto body = nlohmann::json::parse(reply->body, nullptr, /*allow_exceptions=*/false);
  const auto witness = body.is_object() ? body.value("e2eeWitness", nlohmann::json()) : nlohmann::json();
  const ConfirmedSyncRecord record{text_member(body, "databaseId"), text_member(witness, "endpoint"),
                                   text_member(body, "workspaceId")};
  co_return target_is_confirmed(*server, record, target);
}

}  // namespace db_plugin
