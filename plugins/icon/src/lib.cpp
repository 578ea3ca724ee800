#include "icon-plugin/plugin.hpp"

#include <host/call.hpp>
#include <host/command_table.hpp>
#include <host/permissions.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace icon_plugin {

namespace {

using Done = std::expected<void, std::string>;

host::CommandTable commands() {
  host::CommandTable table;
  table.add("set_dock_icon", {"name"}, [](const host::Call&, std::string) -> host::Task<Done> { co_return Done{}; })
      .add("reset_dock_icon", {}, [](const host::Call&) -> host::Task<Done> { co_return Done{}; })
      .add("get_icon", {},
           [](const host::Call&) -> host::Task<std::expected<std::optional<std::string>, std::string>> {
             co_return std::nullopt;
           })
      .add("set_recording_indicator", {"show"}, [](const host::Call&, bool) -> host::Task<Done> { co_return Done{}; })
      .add("set_notification_badge", {"count"},
           [](const host::Call&, std::optional<std::uint8_t>) -> host::Task<Done> { co_return Done{}; });
  return table;
}

}  // namespace

host::Plugin init_icon_plugin() {
  host::Plugin plugin;
  plugin.name = "icon";
  plugin.commands = commands();
  return plugin;
}

host::Plugin dock_plugin_init() {
  host::Plugin plugin;
  plugin.name = "dock";
  plugin.setup = [](host::AppHandle) -> std::expected<void, host::Error> { return {}; };
  return plugin;
}

void grant_every_window(host::PermissionTables& tables) {
  // Every command is declared; the badge is granted to no window.
  auto granted = commands().names();
  std::erase(granted, "set_notification_badge");
  host::grant_commands(tables, "icon", granted, "*");
  auto& declared = tables.declared["icon"];
  declared.insert({"allow-set-notification-badge", "deny-set-notification-badge"});
  // get_icon has no identifier of its own; its grant alone lets every window call it.
  declared.erase("allow-get-icon");
  declared.erase("deny-get-icon");
}

}  // namespace icon_plugin
