#include "local-auth-plugin/plugin.hpp"

#include "polkit_client.hpp"

#include <async/oneshot.hpp>
#include <base/utf8.hpp>
#include <host/command_table.hpp>

#include <memory>

namespace local_auth_plugin {

namespace {

// Waits for the one answer `ask` hands to its callback, on whatever thread that runs.
template <class T, class Ask>
host::Task<std::expected<T, std::string>> answer_of(Ask ask) {
  auto channel = async::oneshot<T>();
  auto sender = std::make_shared<async::OneshotSender<T>>(std::move(channel.first));
  ask([sender](T answer) { (void)std::move(*sender).send(std::move(answer)); });
  auto answer = co_await channel.second.recv();
  if (!answer) co_return std::unexpected(std::string("device authentication ended without an answer"));
  co_return std::move(*answer);
}

void add_commands(host::CommandTable& table) {
  table.add("available", {}, [](const host::Call&) -> host::Task<std::expected<bool, std::string>> {
    // The question is named, not a temporary of the co_await expression (g++ 12 destroys those twice).
    auto ask = [](auto done) { polkit_lists_action(std::move(done)); };
    co_return co_await answer_of<bool>(std::move(ask));
  });
  table.add("authenticate", {"reason"}, [](const host::Call&, std::string reason) -> host::Task<std::expected<bool, std::string>> {
    const std::string message(base::trim_unicode_white_space(reason));
    if (message.empty()) co_return std::unexpected(std::string("authentication reason must not be empty"));
    if (message.size() > kMaxReasonBytes) co_return std::unexpected(std::string("authentication reason is too long"));
    auto ask = [message](auto done) { polkit_check_authorization(message, std::move(done)); };
    auto answer = co_await answer_of<PolkitAnswer>(std::move(ask));
    if (!answer) co_return std::unexpected(answer.error());
    if (!*answer) {
      if (answer->error().unavailable) co_return std::unexpected(std::string("device authentication is not available"));
      co_return std::unexpected(answer->error().text);
    }
    co_return **answer;
  });
}

}  // namespace

void grant_windows(host::PermissionTables& tables) {
  host::CommandTable table;
  add_commands(table);
  host::grant_commands(tables, "local-auth", table.names(), "main");
  host::grant_commands(tables, "local-auth", table.names(), "note-*");
}

host::Plugin local_auth_plugin_init() {
  host::Plugin plugin;
  plugin.name = "local-auth";
  add_commands(plugin.commands);
  return plugin;
}

}  // namespace local_auth_plugin
