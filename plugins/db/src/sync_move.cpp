#include "db-plugin/sync_move.hpp"

#include <nlohmann/json.hpp>
#include <remote-hosts/remote_hosts.hpp>
#include <settings-plugin/document.hpp>
#include <settings-plugin/startup_snapshot.hpp>

#include "db-plugin/relay_setup.hpp"

namespace db_plugin {
namespace {

std::unexpected<std::string> refused(std::string text) { return std::unexpected(std::move(text)); }

std::string account_server() {
  std::string base = remote_hosts::remote_hosts()->cloud_api_base;
  while (base.ends_with('/')) base.pop_back();
  return "your account's server at " + base;
}

}  // namespace

host::UserQuestion move_question(const SyncMove& move) {
  if (move.from.empty())
    return {.title = "Sync through this server?",
            .message = "Brevanto was asked to sync your library through " + move.to +
                       ".\n\nConfirm only if you set this up in Settings > Sync yourself just now: that server will "
                       "hold your encrypted library and be asked for your workspaces' keys.",
            .confirm = "Sync through it",
            .decline = "Cancel"};
  return {.title = "Move sync to another server?",
          .message = "Sync goes through " + move.from + ". Brevanto was asked to move it to " + move.to +
                     ".\n\nMove it only if you changed this in Settings > Sync yourself just now: that server "
                     "will hold your encrypted library and be asked for your workspaces' keys.",
          .confirm = "Move sync",
          .decline = "Cancel"};
}

async::Task<E2eeResult<void>> confirm_sync_move(host::AskUser ask, bool in_terminal, SyncMove move) {
  auto asking = ask(move_question(move));
  const auto answer = co_await std::move(asking);
  if (answer == host::QuestionAnswer::approved) co_return E2eeResult<void>{};
  co_return refused(host::unconfirmed_text(answer, in_terminal, "Sync was not moved to " + move.to));
}

bool sync_through_account(const host::AppHandle& app) {
  auto snapshot = app.try_state<settings_plugin::StartupSnapshot>();
  if (!snapshot) return false;
  const auto settings = settings_plugin::read_settings_document(settings_plugin::settings_file_path(snapshot->base));
  if (!settings || !settings->is_object()) return false;
  const auto sync = settings->find("sync");
  if (sync == settings->end() || !sync->is_object()) return false;
  const auto source = sync->find("source");
  return source != sync->end() && *source == "account";
}

async::Task<E2eeResult<void>> set_sync_source(host::AppHandle app, std::string source) {
  if (source != "relay" && source != "account") co_return refused("Sync goes through your relay or your account.");
  auto snapshot = app.try_state<settings_plugin::StartupSnapshot>();
  if (!snapshot) co_return refused("The setting cannot be kept: the app's folders are not known yet.");
  const bool to_account = source == "account";
  if (sync_through_account(app) == to_account) co_return E2eeResult<void>{};
  auto reading = stored_relay_address(app);
  auto relay = co_await std::move(reading);
  if (!relay) co_return std::unexpected(std::move(relay.error()));
  // Away from a relay that is set up, or to the relay: sync moves. From no relay to the account: it had
  // no server before.
  if (!to_account || *relay) {
    const std::string relay_name = *relay ? "your relay at " + **relay : "a relay not set up yet";
    SyncMove move{to_account ? relay_name : account_server(), to_account ? account_server() : relay_name};
    auto confirming = confirm_sync_move(host::app_ask_user(app), host::asks_in_terminal(app), std::move(move));
    auto confirmed = co_await std::move(confirming);
    if (!confirmed) co_return std::unexpected(std::move(confirmed.error()));
  }
  // Named, not temporaries in the awaiting statement (g++ 12).
  settings_plugin::StartupSnapshot settings = *snapshot;
  std::string section = "sync";
  std::string member = "source";
  nlohmann::json value = source;
  auto kept = co_await settings_plugin::set_settings_member(std::move(settings), std::move(section), std::move(member),
                                                            std::move(value));
  if (!kept) co_return refused("The setting was not kept: " + kept.error().to_string());
  co_return E2eeResult<void>{};
}

}  // namespace db_plugin
