#include "host/permission_grants.hpp"

#include <algorithm>

namespace host {

void grant_plugin_commands(PermissionTables& tables, std::string_view plugin, const CommandTable& commands,
                           std::string_view window_pattern, std::initializer_list<std::string_view> withheld) {
  auto& declared = tables.declared[std::string(plugin)];
  auto& granted = tables.granted[std::string(window_pattern)];
  for (const auto& command : commands.descriptor(std::string(plugin)).commands) {
    const auto name = permission_name(command.name);
    declared.insert("allow-" + name);
    declared.insert("deny-" + name);
    if (std::ranges::find(withheld, std::string_view(command.name)) == withheld.end())
      granted.insert(std::string(plugin) + ":allow-" + name);
  }
}

}  // namespace host
