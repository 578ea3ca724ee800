#pragma once
// Small path checks the vault's walks share.
#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>

#include <storage/path_inside.hpp>

#include "fs-sync-core/layout.hpp"

namespace fs_sync_core {

// The platform's not-found errors: no such entry, or a path component that is not a directory.
inline bool is_not_found(const std::error_code& ec) {
  return ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory;
}

// Whether `path` is `base` or lies below it (both already canonical or both lexical).
inline bool is_inside(const std::filesystem::path& base, const std::filesystem::path& path) {
  return storage::path_inside(base, path);
}

// Whether `path` (canonical) lies in one of the vault folders of `base` (canonical): strictly below
// it for a file, the folder itself too for a directory.
inline bool lies_in_vault_folder(const std::filesystem::path& base, const std::filesystem::path& path,
                                 VaultPathKind kind) {
  if (!is_inside(base, path)) return false;
  const std::filesystem::path relative = path.lexically_relative(base);
  auto first = relative.begin();
  if (first == relative.end() || std::ranges::find(kVaultFolders, first->native()) == kVaultFolders.end()) return false;
  return kind == VaultPathKind::directory || std::next(first) != relative.end();
}

// `path` below `base` as text with forward slashes and no leading one ("notes/a.md").
inline std::string vault_relative_text(const std::filesystem::path& base, const std::filesystem::path& path) {
  std::string text = path.lexically_relative(base).generic_string();
  for (char& c : text)
    if (c == '\\') c = '/';
  return text;
}

}  // namespace fs_sync_core
