#pragma once
// The global document global.json and the start-up move of a vault from the folder that its
// `vault_path` once named into the global base directory.
#include <storage/io_error.hpp>

#include <nlohmann/json.hpp>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace settings_plugin {

// global.json in `base`; nothing when it is missing, unreadable or not JSON.
std::optional<nlohmann::json> read_global_document(const std::filesystem::path& base);

// $NAME and ${NAME} from the environment ($DEFAULT is `default_base`; unset names stay as written),
// then a leading "~" followed by the end, "/" or "\" becomes the home folder.
std::filesystem::path expand_vault_path(std::string_view text, const std::filesystem::path& default_base);

// The `vault_path` of global.json in `base` as written, when it is a text.
std::optional<std::string> read_vault_path_text(const std::filesystem::path& base);

// The expanded `vault_path` of global.json in `base`, when it is a text.
std::optional<std::filesystem::path> read_vault_path_setting(const std::filesystem::path& base,
                                                             const std::filesystem::path& default_base);

// Nothing to do: nothing. Otherwise copies a vault that is a separate existing folder into
// `default_base`, rewrites global.json without `vault_path`, clears the moved items from the old
// folder and gives the former vault path. An error leaves global.json as it was.
std::expected<std::optional<std::filesystem::path>, storage::IoError> migrate_custom_vault(
    const std::filesystem::path& base, const std::filesystem::path& default_base);

// The steps of the move.
std::expected<void, storage::IoError> copy_vault_contents(const std::filesystem::path& vault,
                                                          const std::filesystem::path& target);
// Folders are merged into, files replaced. A symbolic link is copied as the file it names only
// when that file lies inside `root`; links leading out of it are skipped.
std::expected<void, storage::IoError> copy_dir_recursive(const std::filesystem::path& source,
                                                         const std::filesystem::path& target,
                                                         const std::filesystem::path& root);
std::expected<void, storage::IoError> remove_search_index_dir(const std::filesystem::path& target);
std::expected<void, storage::IoError> remove_moved_vault_contents(const std::filesystem::path& vault);

}  // namespace settings_plugin
