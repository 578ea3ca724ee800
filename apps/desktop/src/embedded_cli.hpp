#pragma once
// Installs the command-line tool that ships beside the application into ~/.local/bin under the
// release channel's command name, and reports whether that command is installed and on the PATH.
// Nothing calls this on its own: only the check and install commands of the front end do.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <host/types.hpp>
#include <json/schema.hpp>

namespace brevanto {

enum class EmbeddedCliState { installed, missing, conflict, unsupported, resource_missing };

struct EmbeddedCliStatus {
  bool supported = false;
  std::string command_name;
  std::string install_path;  // empty when unsupported
  EmbeddedCliState state = EmbeddedCliState::missing;
  std::optional<std::string> details;
  bool operator==(const EmbeddedCliStatus&) const = default;
};

constexpr auto json_schema(json::tag<EmbeddedCliState>) {
  return json::string_enum<EmbeddedCliState>({{"installed", EmbeddedCliState::installed},
                                              {"missing", EmbeddedCliState::missing},
                                              {"conflict", EmbeddedCliState::conflict},
                                              {"unsupported", EmbeddedCliState::unsupported},
                                              {"resource_missing", EmbeddedCliState::resource_missing}});
}

constexpr auto json_schema(json::tag<EmbeddedCliStatus>) {
  return json::record<EmbeddedCliStatus>("EmbeddedCliStatus",
                                         json::field("supported", &EmbeddedCliStatus::supported),
                                         json::field("commandName", &EmbeddedCliStatus::command_name),
                                         json::field("installPath", &EmbeddedCliStatus::install_path),
                                         json::field("state", &EmbeddedCliStatus::state),
                                         json::field("details", &EmbeddedCliStatus::details));
}

// A sentence for the user, returned by a failed installation.
struct EmbeddedCliError {
  std::string message;
  const std::string& to_string() const { return message; }
};

// The name the tool is shipped under in this build's resources, one per architecture.
std::string_view cli_resource_name();

// "corvane", or "corvane-dev" / "-nightly" / "-staging" for those bundle identifiers.
std::string cli_command_name(std::string_view bundle_identifier);

// ~/.local/bin/<command name>; none when the home directory is unknown.
std::optional<std::filesystem::path> cli_install_path(std::string_view command_name);

// Where the tool may be found, tried in this order.
struct CliResourceLocations {
  std::optional<std::filesystem::path> executable_dir;   // "corvane-cli", a regular file
  std::optional<std::filesystem::path> resource_dir;     // "cli/<resource name>"
  std::optional<std::filesystem::path> development_dir;  // "resources/cli/<resource name>"
};

// The locations of the running program: its own directory, <its directory>/../lib/brevanto, and
// in development builds only the desktop app's source directory.
CliResourceLocations cli_resource_locations();

std::optional<std::filesystem::path> find_cli_resource(const CliResourceLocations& locations);

// The state of the install path (not following a link there) and of the user's PATH.
EmbeddedCliStatus inspect_cli_install(std::string_view command_name, const std::filesystem::path& install_path);

// Copies `resource` to a temporary sibling of `target` and renames it into place, keeping the
// previous file aside as ".<name>.old" until the new one is in place.
std::expected<void, EmbeddedCliError> replace_cli_file(const std::filesystem::path& resource,
                                                       const std::filesystem::path& target);

// Makes sure the directory of `target` is reachable from new terminals. This process cannot change
// the user's login PATH; when the directory is not on it, that is logged and the status says so.
std::expected<void, EmbeddedCliError> add_to_user_path(const std::filesystem::path& target);

// What the check command returns; never fails.
EmbeddedCliStatus embedded_cli_status(std::string_view bundle_identifier, const CliResourceLocations& locations);

// Installs or updates the tool. Installations in one process run one at a time.
std::expected<EmbeddedCliStatus, EmbeddedCliError> install_embedded_cli(std::string_view bundle_identifier,
                                                                        const CliResourceLocations& locations);

}  // namespace brevanto

template <>
struct host::Describe<brevanto::EmbeddedCliState> {
  static TypeDesc describe(TypeRegistry& types) {
    return types.add({"EmbeddedCliState",
                      StringEnum{{"installed", "missing", "conflict", "unsupported", "resource_missing"}}});
  }
};

template <>
struct host::Describe<brevanto::EmbeddedCliStatus> {
  static TypeDesc describe(TypeRegistry& types) {
    return types.add({"EmbeddedCliStatus",
                      Record{{{"supported", host::describe<bool>(types)},
                              {"commandName", host::describe<std::string>(types)},
                              {"installPath", host::describe<std::string>(types)},
                              {"state", host::describe<brevanto::EmbeddedCliState>(types)},
                              {"details", host::describe<std::optional<std::string>>(types)}}}});
  }
};
