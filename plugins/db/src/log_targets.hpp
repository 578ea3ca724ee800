#pragma once
#include <string_view>

namespace db_plugin {

// The log targets of the plugin's runtime and of its commands.
inline constexpr std::string_view kRuntimeLog = "db_plugin::runtime";
inline constexpr std::string_view kCommandsLog = "db_plugin::commands";
inline constexpr std::string_view kImportLog = "db_plugin::import";

}  // namespace db_plugin
