#pragma once
// The vault's layout below its base and its "sessions" directory, and the rules for the paths,
// folder paths and session ids that the front end sends.
//
//   <vault base>/<vault folder>                sessions, humans, organizations, chats, prompts, plugins
//   <vault base>/...                           the application's own files beside them: app.db and its
//                                              journals, settings.json, store.json, global.json,
//                                              search_index, models, the lock files; no vault path
//                                              ever names one of them
//   <vault base>/sessions                      the sessions base
//   sessions/<folder>/.../<folder>             user folders, any depth ("/"-separated folder paths)
//   sessions/<folder>/materials                a folder's material files
//   sessions/[<folder>/...]<session id>        a session directory, named by a UUID text
//   sessions/.../<session id>/attachments      a session's attachment files
//
// Every folder path and session id from the front end goes through normalize_folder_path or the
// UUID check before a path is built; every batch, read or scan path through resolve_vault_path.
// Nothing here changes the disk or logs.
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "fs-sync-core/error.hpp"

namespace fs_sync_core {

// The vault's own folders directly below its base: the only places a vault command reads, writes,
// deletes or moves.
inline constexpr std::array<std::string_view, 6> kVaultFolders{"sessions", "humans", "organizations",
                                                               "chats",    "prompts", "plugins"};

// The vault base with "sessions" appended.
std::filesystem::path vault_sessions_dir(const std::filesystem::path& vault_base);

// "\" becomes "/", separators at both ends go; the root is "". Fails with
// folder_path_absolute_not_allowed (a leading "/" or an ASCII letter and ":"),
// folder_path_empty_segment or folder_path_traversal_not_allowed (a "." or ".." segment).
VaultResult<std::string> normalize_folder_path(std::string_view folder_path);

// Where the session's directory lies when it sits in that folder; nothing on disk is consulted.
VaultResult<std::filesystem::path> session_dir_in_folder(const std::filesystem::path& sessions_base,
                                                         std::string_view folder_path, std::string_view session_id);

// The folder's "materials" directory; the root has none (folder_materials_root_not_allowed).
VaultResult<std::filesystem::path> folder_materials_dir(const std::filesystem::path& sessions_base,
                                                        std::string_view folder_path);

// Depth-first search below `dir` for a directory named exactly `session_id`, in listing order.
// Links are not followed, directories named by another session id are not entered, names that are
// not UTF-8 are skipped. Nothing when `dir` does not exist; an I/O error when a listing fails
// otherwise.
VaultResult<std::optional<std::filesystem::path>> find_session_dir(const std::filesystem::path& dir,
                                                                   std::string_view session_id);

// The session's directory wherever it lies below the sessions base, else sessions_base/<id>
// (whether or not it exists); session_id_invalid for an id that is not a UUID text.
VaultResult<std::filesystem::path> resolve_session_dir(const std::filesystem::path& sessions_base,
                                                       std::string_view session_id);

// `path` (relative to `base`, or absolute; its last components need not exist) resolved with links
// followed, checked to lie inside the canonical base: path_traversal_not_allowed,
// path_outside_base, path_parent_missing, or an Io error.
VaultResult<std::filesystem::path> resolve_path_within_base(const std::filesystem::path& base, std::string_view path);

// What a vault path names: a file (written, read or removed), which lies strictly below one of the
// vault folders, or a directory (read, scanned, handed out), which may also be such a folder itself.
enum class VaultPathKind { file, directory };

// resolve_path_within_base, then checked to lie in one of kVaultFolders, links resolved:
// path_outside_vault_folders for the base itself, the application's files and folders beside the
// vault folders, and a file named like a vault folder. The result is canonical as far as it exists.
VaultResult<std::filesystem::path> resolve_vault_path(const std::filesystem::path& base, std::string_view path,
                                                      VaultPathKind kind);

// A path in quotation marks, backslashes, quotation marks and control codes escaped: the form
// paths take in the library's log messages.
std::string quoted_path(const std::filesystem::path& path);

}  // namespace fs_sync_core
