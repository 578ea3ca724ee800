#pragma once
// Changes to the tree of user folders below the sessions base: moving a session's directory,
// creating, deleting and renaming folders. Folder paths and ids go through the layout rules first;
// each change is logged at info under fs_sync_core once it has succeeded. Every folder and session
// directory is opened beneath the sessions base (vault_dir.hpp) and changed through its parent's
// descriptor: one that is a link leading out of the vault fails with "Path error:
// path_outside_base" before anything is created, moved or removed.
#include <filesystem>
#include <string_view>
#include <vector>

#include "fs-sync-core/error.hpp"
#include "fs-sync-core/types.hpp"

namespace fs_sync_core {

inline constexpr std::string_view kFolderHoldsSessions =
    "Cannot delete folder containing sessions. Move or delete sessions first.";

// Moves <from>/<id> to <target>/<id> in one rename (the target's parents created):
// session_id_invalid, session_move_noop, session_source_missing, session_target_exists, or Io.
VaultResult<MoveSessionResult> move_session_folder(const std::filesystem::path& sessions_base,
                                                   std::string_view session_id, std::string_view from_folder,
                                                   std::string_view target_folder);

// Creates the folder with its missing parents; an existing path (a file too) is success.
VaultResult<void> create_vault_folder(const std::filesystem::path& sessions_base, std::string_view folder_path);

// Removes the folder with its content unless it holds a session (kFolderHoldsSessions); the root is
// refused (folder_delete_root_not_allowed), a missing folder is success.
VaultResult<void> delete_vault_folder(const std::filesystem::path& sessions_base, std::string_view folder_path);

// Removes the session's directory with everything in it (a link inside the vault as a link); a
// missing one is success.
VaultResult<void> delete_session_dir(const std::filesystem::path& sessions_base, std::string_view session_id);

// Renames (or moves under another parent) a folder and answers the new folder of every session
// below it, by session id: folder_rename_root_not_allowed, folder_rename_noop,
// folder_source_missing, folder_target_exists, or Io.
VaultResult<RenameFolderResult> rename_vault_folder(const std::filesystem::path& sessions_base, std::string_view old_path,
                                                    std::string_view new_path);

// Whether `dir` is, or holds at any depth, a session: a directory named by a session id, or one
// holding "_meta.json" (freshly recorded sessions have no "_meta.json" yet). Links to directories
// are looked at but never descended into. An I/O error when a listing fails.
VaultResult<bool> folder_contains_sessions(const std::filesystem::path& dir);

// Appends a FolderSessionUpdate for every session directory (named by a session id, holding
// "_meta.json") below the folder, not descending into links; unreadable directories add nothing.
void collect_folder_session_updates(const std::filesystem::path& sessions_base, std::string_view folder_path,
                                    std::vector<FolderSessionUpdate>& updates);

// The user folders that hold a session at some depth and where each session lies. A directory
// holding "_meta.json" is a session (not looked into; a later one of the same name wins); one named
// by a UUID without it is passed over with all below it; any other is a folder, listed only when a
// session lies below it (its parent then too). Links are not walked (a cycle would never end, a link
// out of the vault would be listed); unreadable directories add nothing. Never fails.
ListFoldersResult list_vault_folders(const std::filesystem::path& sessions_base);

}  // namespace fs_sync_core
