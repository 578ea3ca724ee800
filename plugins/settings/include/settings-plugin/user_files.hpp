#pragma once
// The files outside its own writes that a command may read for a window: a file below the vault's
// own folders (fs-sync-core's resolve_vault_path: sessions, humans, ...; never the app's files beside
// them), or, outside the app's data folder, a file the user opened in the back end's chooser for that
// window (host/picked_files.hpp). Anything else is refused before the file system is asked about the
// path itself, so a refusal tells nothing of whether it exists.
#include <host/app_handle.hpp>

#include <filesystem>
#include <optional>
#include <string_view>

namespace settings_plugin {

// The file to read (canonical in the vault, the pick's real form outside), or none.
std::optional<std::filesystem::path> readable_user_file(const host::AppHandle& app, std::string_view window,
                                                        std::string_view path);

}  // namespace settings_plugin
