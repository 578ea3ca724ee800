#include "icon-plugin/plugin.hpp"

#include <host/call.hpp>
#include <host/command_table.hpp>
#include <host/permission_grants.hpp>

#include <cstdint>
#include <optional>
#include <string>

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
  host::grant_plugin_commands(tables, "icon", commands(), "*", {"set_notification_badge"});
  // get_icon has no identifier of its own; its grant alone lets every window call it.
  tables.declared["icon"].erase("allow-get-icon");
  tables.declared["icon"].erase("deny-get-icon");
}

}  // namespace icon_plugin
