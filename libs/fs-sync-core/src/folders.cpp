#include "fs-sync-core/folders.hpp"

#include <stdio.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <base/log.hpp>
#include <base/utf8.hpp>
#include <base/uuid.hpp>

#include "fs-sync-core/layout.hpp"
#include "fs-sync-core/vault_dir.hpp"

namespace fs_sync_core {

namespace fs = std::filesystem;

namespace {

// A path whose attributes can be read (links followed).
bool path_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec) && !ec;
}

bool holds_meta(const fs::path& dir) { return path_exists(dir / "_meta.json"); }

fs::path folder_dir(const fs::path& sessions_base, const std::string& folder) {
  return folder.empty() ? sessions_base : sessions_base / folder;
}

VaultError errno_error(int error) { return VaultError::io(std::error_code(error, std::generic_category())); }

bool is_missing(const VaultError& error) {
  return error.kind == VaultError::Kind::Io && error.code == std::errc::no_such_file_or_directory;
}

// A missing directory as the operation's own code; any other failure (a link out) as it is.
VaultError missing_as(const VaultError& error, std::string_view code) {
  return is_missing(error) ? VaultError::path(code) : error;
}

// Whether something (a file too) stands at the folder path, reached through checked folders.
bool folder_entry_exists(const fs::path& sessions_base, const std::string& folder) {
  auto entry = open_folder_entry(sessions_base, folder, "folder_path_empty_segment");
  if (!entry) return false;
  auto status = entry_status(entry->parent, entry->name);
  return status && status->kind == EntryStatus::Kind::inside;
}

void log_change(std::string_view event, const std::string& message) {
  base::log::info(kLogTarget, event, {{"message", message}});
}

// One directory entry as the walks see it.
struct DirEntry {
  fs::path path;
  std::string name;
  bool is_link;
};

// The directories directly inside `dir` (links to directories included), names valid UTF-8;
// unreadable entries are skipped. An error when `dir` cannot be listed.
std::expected<std::vector<DirEntry>, std::error_code> list_directories(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return std::unexpected(ec);
  std::vector<DirEntry> out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code status_ec;
    const bool is_dir = it->is_directory(status_ec);
    if (status_ec || !is_dir) continue;
    std::string name = it->path().filename().native();
    if (!base::is_valid_utf8(name)) continue;
    out.push_back({it->path(), std::move(name), it->is_symlink(status_ec)});
  }
  return out;
}

VaultResult<bool> contains_sessions_below(const fs::path& dir) {
  auto entries = list_directories(dir);
  if (!entries) return std::unexpected(VaultError::io(entries.error()));
  for (const auto& entry : *entries) {
    if (base::is_uuid_text(entry.name) || holds_meta(entry.path)) return true;
    if (entry.is_link) continue;  // a link cycle or a link out of the folder is never walked
    auto below = contains_sessions_below(entry.path);
    if (!below || *below) return below;
  }
  return false;
}

void collect(const fs::path& dir, const std::string& relative, std::vector<FolderSessionUpdate>& updates) {
  auto entries = list_directories(dir);
  if (!entries) return;
  for (const auto& entry : *entries) {
    const std::string path = relative.empty() ? entry.name : relative + "/" + entry.name;
    if (base::is_uuid_text(entry.name)) {
      if (holds_meta(entry.path)) updates.push_back({entry.name, relative});
      continue;
    }
    if (!entry.is_link) collect(entry.path, path, updates);
  }
}

}  // namespace

VaultResult<MoveSessionResult> move_session_folder(const fs::path& sessions_base, std::string_view session_id,
                                                   std::string_view from_folder, std::string_view target_folder) {
  if (!base::is_uuid_text(session_id)) return std::unexpected(VaultError::path(path_code::session_id_invalid));
  auto from = normalize_folder_path(from_folder);
  if (!from) return std::unexpected(from.error());
  auto target = normalize_folder_path(target_folder);
  if (!target) return std::unexpected(target.error());
  if (*from == *target) return std::unexpected(VaultError::path("session_move_noop"));
  const std::string id(session_id);
  // The session's directory must be one inside the vault (a link out is refused, not moved).
  auto source_folder = open_folder_dir(sessions_base, *from);
  if (!source_folder) return std::unexpected(missing_as(source_folder.error(), "session_source_missing"));
  if (auto session = open_vault_dir(*source_folder, id); !session)
    return std::unexpected(missing_as(session.error(), "session_source_missing"));
  auto existing_target = open_folder_dir(sessions_base, *target);
  if (!existing_target && !is_missing(existing_target.error())) return std::unexpected(existing_target.error());
  if (existing_target) {
    auto taken = entry_status(*existing_target, id);
    if (!taken) return std::unexpected(taken.error());
    if (taken->kind != EntryStatus::Kind::absent || taken->is_link) return std::unexpected(VaultError::path("session_target_exists"));
  }
  auto target_dir = existing_target ? std::move(existing_target) : open_folder_dir(sessions_base, *target, Missing::create);
  if (!target_dir) return std::unexpected(target_dir.error());
  if (::renameat(source_folder->fd(), id.c_str(), target_dir->fd(), id.c_str()) != 0) return std::unexpected(errno_error(errno));
  const fs::path source = source_folder->path() / id;
  const fs::path destination = target_dir->path() / id;
  log_change("session_moved", "Moved session " + id + " from " + quoted_path(source) + " to " + quoted_path(destination));
  return MoveSessionResult{id, *target};
}

VaultResult<void> create_vault_folder(const fs::path& sessions_base, std::string_view folder_path) {
  auto folder = normalize_folder_path(folder_path);
  if (!folder) return std::unexpected(folder.error());
  auto existing = open_folder_dir(sessions_base, *folder);
  if (existing) return {};
  if (existing.error().code == std::errc::not_a_directory && folder_entry_exists(sessions_base, *folder)) return {};
  if (!is_missing(existing.error())) return std::unexpected(existing.error());
  auto made = open_folder_dir(sessions_base, *folder, Missing::create);
  if (!made) return std::unexpected(made.error());
  log_change("folder_created", "Created folder: " + quoted_path(folder_dir(sessions_base, *folder)));
  return {};
}

VaultResult<void> delete_vault_folder(const fs::path& sessions_base, std::string_view folder_path) {
  auto entry = open_folder_entry(sessions_base, folder_path, "folder_delete_root_not_allowed");
  if (!entry) return is_missing(entry.error()) ? VaultResult<void>() : std::unexpected(entry.error());
  auto dir = open_vault_dir(entry->parent, entry->name);
  if (!dir) return is_missing(dir.error()) ? VaultResult<void>() : std::unexpected(dir.error());
  const bool is_session = base::is_uuid_text(entry->name) || holds_meta(dir->fd_path());
  auto holds = is_session ? VaultResult<bool>(true) : contains_sessions_below(dir->fd_path());
  if (!holds) return std::unexpected(holds.error());
  if (*holds) return std::unexpected(VaultError::path(kFolderHoldsSessions));
  if (auto removed = remove_entry(entry->parent, entry->name); !removed) return removed;  // a link inside goes as a link
  log_change("folder_deleted", "Deleted folder: " + quoted_path(dir->path()));
  return {};
}

VaultResult<void> delete_session_dir(const fs::path& sessions_base, std::string_view session_id) {
  auto dir = open_session_dir(sessions_base, session_id);
  if (!dir) return is_missing(dir.error()) ? VaultResult<void>() : std::unexpected(dir.error());
  const fs::path relative = dir->path().lexically_relative(sessions_base);
  auto parent = open_vault_root(sessions_base);
  if (!parent) return std::unexpected(parent.error());
  if (relative.has_parent_path()) parent = open_vault_dir(*parent, relative.parent_path());
  if (!parent) return std::unexpected(parent.error());
  return remove_entry(*parent, relative.filename().native());
}

VaultResult<RenameFolderResult> rename_vault_folder(const fs::path& sessions_base, std::string_view old_path,
                                                    std::string_view new_path) {
  auto from = normalize_folder_path(old_path);
  if (!from) return std::unexpected(from.error());
  auto to = normalize_folder_path(new_path);
  if (!to) return std::unexpected(to.error());
  if (from->empty() || to->empty()) return std::unexpected(VaultError::path("folder_rename_root_not_allowed"));
  if (*from == *to) return std::unexpected(VaultError::path("folder_rename_noop"));
  const fs::path source = sessions_base / *from;
  const fs::path target = sessions_base / *to;
  auto source_entry = open_folder_entry(sessions_base, *from, "folder_rename_root_not_allowed");
  if (!source_entry) return std::unexpected(missing_as(source_entry.error(), "folder_source_missing"));
  if (auto folder = open_vault_dir(source_entry->parent, source_entry->name); !folder)
    return std::unexpected(missing_as(folder.error(), "folder_source_missing"));
  auto target_parent = open_folder_entry(sessions_base, *to, "folder_rename_root_not_allowed");
  if (!target_parent && !is_missing(target_parent.error())) return std::unexpected(target_parent.error());
  if (target_parent) {
    auto taken = entry_status(target_parent->parent, target_parent->name);
    if (!taken) return std::unexpected(taken.error());
    if (taken->kind != EntryStatus::Kind::absent || taken->is_link) return std::unexpected(VaultError::path("folder_target_exists"));
  } else {
    target_parent = open_folder_entry(sessions_base, *to, "folder_rename_root_not_allowed", Missing::create);
    if (!target_parent) return std::unexpected(target_parent.error());
  }
  if (::renameat(source_entry->parent.fd(), source_entry->name.c_str(), target_parent->parent.fd(),
                 target_parent->name.c_str()) != 0)
    return std::unexpected(errno_error(errno));
  log_change("folder_renamed", "Renamed folder from " + quoted_path(source) + " to " + quoted_path(target));
  RenameFolderResult result;
  collect_folder_session_updates(sessions_base, *to, result.updates);
  std::stable_sort(result.updates.begin(), result.updates.end(),
                   [](const auto& a, const auto& b) { return a.session_id < b.session_id; });
  return result;
}

VaultResult<bool> folder_contains_sessions(const fs::path& dir) {
  // The folder itself may be a session directory handed over by its path.
  if (base::is_uuid_text(dir.filename().native()) || holds_meta(dir)) {
    std::error_code ec;
    if (fs::is_directory(dir, ec)) return true;
  }
  return contains_sessions_below(dir);
}

void collect_folder_session_updates(const fs::path& sessions_base, std::string_view folder_path,
                                    std::vector<FolderSessionUpdate>& updates) {
  const std::string folder(folder_path);
  collect(folder_dir(sessions_base, folder), folder, updates);
}

namespace {

void walk_vault_folders(const fs::path& sessions_base, const std::string& folder, ListFoldersResult& result) {
  auto entries = list_directories(folder_dir(sessions_base, folder));
  if (!entries) return;
  for (const auto& entry : *entries) {
    if (entry.is_link) continue;
    if (holds_meta(entry.path)) {
      result.session_folder_map[entry.name] = folder;
      continue;
    }
    if (base::is_uuid_text(entry.name)) continue;
    const std::string path = folder.empty() ? entry.name : folder + "/" + entry.name;
    const auto sessions_before = result.session_folder_map.size();
    walk_vault_folders(sessions_base, path, result);
    if (result.session_folder_map.size() == sessions_before) continue;
    std::optional<std::string> parent;
    if (const auto slash = path.rfind('/'); slash != std::string::npos) parent = path.substr(0, slash);
    result.folders[path] = FolderInfo{entry.name, std::move(parent)};
  }
}

}  // namespace

ListFoldersResult list_vault_folders(const fs::path& sessions_base) {
  ListFoldersResult result;
  walk_vault_folders(sessions_base, "", result);
  return result;
}

}  // namespace fs_sync_core
