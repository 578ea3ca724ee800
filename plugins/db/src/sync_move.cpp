#include "db-plugin/sync_move.hpp"

#include <cstdio>
#include <cstring>

#include <e2ee/keys.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <remote-hosts/remote_hosts.hpp>
#include <settings-plugin/document.hpp>
#include <settings-plugin/startup_snapshot.hpp>

#include "db-plugin/relay_setup.hpp"

namespace db_plugin {
namespace {

std::unexpected<std::string> refused(std::string text) { return std::unexpected(std::move(text)); }

std::string digits_of(std::string_view text) {
  std::string digits;
  for (const char c : text)
    if (c >= '0' && c <= '9') digits += c;
  return digits;
}

// Eight digits from the random source, as "1234-5678"; none when it is unavailable.
std::optional<std::string> fresh_code() {
  auto random = e2ee::e2ee_random_key();
  if (!random) return std::nullopt;
  std::uint64_t value = 0;
  std::memcpy(&value, random->data(), sizeof value);
  const auto number = fmt::format("{:08}", value % 100'000'000);
  return number.substr(0, 4) + "-" + number.substr(4);
}

UserQuestion move_question(const SyncMove& move) {
  return {.title = "Move sync to another server?",
          .message = "Sync goes through " + move.from + ". Brevanto was asked to move it to " + move.to +
                     ".\n\nMove it only if you changed this in Settings > Sync yourself just now: that server "
                     "will hold your encrypted library and be asked for your workspaces' keys.",
          .confirm = "Move sync",
          .decline = "Cancel"};
}

std::string account_server() {
  std::string base = remote_hosts::remote_hosts()->cloud_api_base;
  while (base.ends_with('/')) base.pop_back();
  return "your account's server at " + base;
}

}  // namespace

bool MoveCodes::take(const SyncMove& move, std::string_view code) {
  std::lock_guard lock(mutex_);
  auto pending = std::move(pending_);
  pending_.reset();
  return pending && pending->move == move && std::chrono::steady_clock::now() < pending->until &&
         digits_of(code) == digits_of(pending->code);
}

void MoveCodes::print_code(const SyncMove& move) {
  auto code = fresh_code();
  std::lock_guard lock(mutex_);
  pending_.reset();
  if (!code) return;
  pending_ = Pending{move, *code, std::chrono::steady_clock::now() + kMoveCodeLife};
  print_("Brevanto was asked to move sync from " + move.from + " to " + move.to +
         ". If you asked for it in Settings > Sync, enter the code " + *code + " there; otherwise ignore this.");
}

MoveCodes& app_move_codes() {
  static MoveCodes codes([](const std::string& line) {
    std::fprintf(stdout, "%s\n", line.c_str());
    std::fflush(stdout);
  });
  return codes;
}

async::Task<E2eeResult<void>> confirm_sync_move(AskUser ask, MoveCodes& codes, SyncMove move,
                                                std::optional<std::string> code) {
  auto asking = ask(move_question(move));
  const auto answer = co_await std::move(asking);
  if (answer == ApprovalAnswer::approved) co_return E2eeResult<void>{};
  if (answer == ApprovalAnswer::declined)
    co_return refused("Sync was not moved to " + move.to + ": the move was not confirmed in Brevanto's dialog.");
  const bool given = code && !digits_of(*code).empty();
  if (given && codes.take(move, *code)) co_return E2eeResult<void>{};
  codes.print_code(move);
  co_return refused(std::string(given ? "That code was not the one printed for this move. " : "") +
                    "To move sync from " + move.from + " to " + move.to + ", enter the " + kMoveCodeWords +
                    " in the terminal where it runs.");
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

async::Task<E2eeResult<void>> set_sync_source(host::AppHandle app, std::string source, std::optional<std::string> code) {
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
    auto confirming = confirm_sync_move(app_ask_user(app), app_move_codes(), std::move(move), std::move(code));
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
