#include "fs-sync-core/folders.hpp"

#include <algorithm>
#include <system_error>

#include <base/log.hpp>
#include <base/utf8.hpp>
#include <base/uuid.hpp>

#include "fs-sync-core/layout.hpp"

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
  const fs::path source = *session_dir_in_folder(sessions_base, *from, session_id);
  if (!path_exists(source)) return std::unexpected(VaultError::path("session_source_missing"));
  const fs::path destination = *session_dir_in_folder(sessions_base, *target, session_id);
  if (path_exists(destination)) return std::unexpected(VaultError::path("session_target_exists"));
  std::error_code ec;
  fs::create_directories(destination.parent_path(), ec);
  if (ec) return std::unexpected(VaultError::io(ec));
  fs::rename(source, destination, ec);
  if (ec) return std::unexpected(VaultError::io(ec));
  log_change("session_moved", "Moved session " + std::string(session_id) + " from " + quoted_path(source) + " to " +
                                  quoted_path(destination));
  return MoveSessionResult{std::string(session_id), *target};
}

VaultResult<void> create_vault_folder(const fs::path& sessions_base, std::string_view folder_path) {
  auto folder = normalize_folder_path(folder_path);
  if (!folder) return std::unexpected(folder.error());
  const fs::path dir = folder_dir(sessions_base, *folder);
  if (path_exists(dir)) return {};
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(VaultError::io(ec));
  log_change("folder_created", "Created folder: " + quoted_path(dir));
  return {};
}

VaultResult<void> delete_vault_folder(const fs::path& sessions_base, std::string_view folder_path) {
  auto folder = normalize_folder_path(folder_path);
  if (!folder) return std::unexpected(folder.error());
  if (folder->empty()) return std::unexpected(VaultError::path("folder_delete_root_not_allowed"));
  const fs::path dir = sessions_base / *folder;
  if (!path_exists(dir)) return {};
  auto holds = folder_contains_sessions(dir);
  if (!holds) return std::unexpected(holds.error());
  if (*holds) return std::unexpected(VaultError::path(kFolderHoldsSessions));
  std::error_code ec;
  fs::remove_all(dir, ec);  // links inside are removed as links, never followed
  if (ec) return std::unexpected(VaultError::io(ec));
  log_change("folder_deleted", "Deleted folder: " + quoted_path(dir));
  return {};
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
  if (!path_exists(source)) return std::unexpected(VaultError::path("folder_source_missing"));
  if (path_exists(target)) return std::unexpected(VaultError::path("folder_target_exists"));
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) return std::unexpected(VaultError::io(ec));
  fs::rename(source, target, ec);
  if (ec) return std::unexpected(VaultError::io(ec));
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
