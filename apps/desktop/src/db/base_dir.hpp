#pragma once
// The base directory that holds the vault and the settings files ("settings.json", "store.json",
// "global.json") of a build, under the user's application data directory.
#include <filesystem>
#include <optional>
#include <string_view>

namespace brevanto {

// Staging and nightly: <app data>/<identifier>. Every other identifier: <app data>/brevanto, or
// <app data>/brevanto-legacy when that is non-empty and "brevanto" is empty or absent. Creates
// nothing; none when the application data directory is unknown.
std::optional<std::filesystem::path> resolve_base_dir(std::string_view identifier);

}  // namespace brevanto
