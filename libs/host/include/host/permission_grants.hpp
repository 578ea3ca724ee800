#pragma once
// A plugin's permission pairs from its command table: declares "allow-<command>" and "deny-<command>"
// for every command and grants the allow identifiers to the windows matching a label pattern.
#include "host/command_table.hpp"
#include "host/permissions.hpp"

#include <initializer_list>
#include <string_view>

namespace host {

// Commands named in `withheld` are declared but not granted, so the bridge refuses them to those
// windows.
void grant_plugin_commands(PermissionTables& tables, std::string_view plugin, const CommandTable& commands,
                           std::string_view window_pattern, std::initializer_list<std::string_view> withheld = {});

}  // namespace host
