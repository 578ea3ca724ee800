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
#include <vector>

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

// Nothing to do: nothing. A `vault_path` that is not absolute once expanded moves nothing (it would be
// read from the app's working folder): it is dropped from global.json and nothing is given. Otherwise
// copies a vault that is a separate existing folder into
// `default_base`, compares every copy with its source, rewrites global.json without `vault_path`,
// removes from the old folder what was copied and verified, and gives the former vault path. An
// error (a copy that differs from its source among them) leaves global.json as it was and removes
// nothing from the old folder.
std::expected<std::optional<std::filesystem::path>, storage::IoError> migrate_custom_vault(
    const std::filesystem::path& base, const std::filesystem::path& default_base);

// What the copy of a vault made: each file copied with its copy (verified once it was compared
// equal to its source) and each folder of the old vault the copy walked, parents before children.
struct CopiedVault {
  struct File {
    std::filesystem::path source;
    std::filesystem::path copy;
    bool verified = false;
  };
  std::vector<File> files;
  std::vector<std::filesystem::path> folders;
};

// The steps of the move.
// The vault's folders (sessions, humans, organizations, chats, prompts, plugins) and files
// (AGENTS.md, settings.json, events.json, calendars.json, templates.json, store.json) that exist.
std::expected<CopiedVault, storage::IoError> copy_vault_contents(const std::filesystem::path& vault,
                                                                 const std::filesystem::path& target);
// Folders are merged into, files replaced. A symbolic link is copied as the file it names only
// when that file lies inside `root`; links leading out of it are skipped.
std::expected<void, storage::IoError> copy_dir_recursive(const std::filesystem::path& source,
                                                         const std::filesystem::path& target,
                                                         const std::filesystem::path& root, CopiedVault& copied);
// Compares each copy with its source, byte for byte, and marks it verified; the first copy that
// differs ("the copy <copy> differs from <source>") or cannot be read fails. A source that is the
// very file of its copy (one file under two names) is left unverified.
std::expected<void, storage::IoError> verify_copied_vault(CopiedVault& copied);
// The target's own search_index folder, rebuilt by the application after the move.
std::expected<void, storage::IoError> remove_search_index_dir(const std::filesystem::path& target);
// Removes from the old folder only verified copies, in this order, stopping at the first failure:
// the files below sessions, then the folders below it the copy walked that are empty by then
// (deepest first, sessions itself last); settings.json; store.json; AGENTS.md when it begins with
// "# Corvane" or "# Dalmeric". What was not copied stays, and so does every folder that still
// holds it; the old folder's search_index is not touched.
std::expected<void, storage::IoError> remove_moved_vault_contents(const std::filesystem::path& vault,
                                                                  const CopiedVault& copied);

}  // namespace settings_plugin
