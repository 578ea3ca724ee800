#pragma once
// The user's directories, by the XDG base-directory rules. Each lookup reads the environment afresh
// and returns nothing when the directory cannot be determined. An XDG variable counts only when it
// holds an absolute path; an empty or relative value falls back to the default under the home
// directory. Nothing is created.
#include <filesystem>
#include <optional>

namespace platform {

// $HOME when it is an absolute path, else the home directory of the user's account entry.
std::optional<std::filesystem::path> home_dir();

// Where the application keeps its own data: $XDG_DATA_HOME, default ~/.local/share. Roaming and
// local application data are the same place on Linux.
std::optional<std::filesystem::path> roaming_app_data_dir();
std::optional<std::filesystem::path> local_app_data_dir();

// $XDG_CACHE_HOME, default ~/.cache.
std::optional<std::filesystem::path> cache_dir();

// $XDG_CONFIG_HOME, default ~/.config.
std::optional<std::filesystem::path> config_dir();

// ~/.local/bin: where per-user executables go, the directory that the user's PATH is expected to name.
std::optional<std::filesystem::path> user_bin_dir();

}  // namespace platform
