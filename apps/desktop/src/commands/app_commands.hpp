#pragma once
// The app's own twenty commands, called by bare name.
#include <host/command_table.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace brevanto {

host::CommandTable app_commands();

// The value of an environment variable for the front end: only names on a short list of non-secret
// settings are answered; any other name, an unset variable or one that is not valid UTF-8 gives "".
std::string allowed_env_value(std::string_view name);

}  // namespace brevanto
