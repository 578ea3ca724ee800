#pragma once
// The scan behind "scan_and_read": text files below a vault directory picked by name patterns.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fs-sync-core/error.hpp"
#include "fs-sync-core/types.hpp"

namespace fs_sync_core {

// Walks `scan_dir` (resolved as a directory in one of the vault folders, resolve_vault_path; its
// errors fail the scan) and takes every regular file whose name matches one of `file_patterns` (shell
// wildcards, glibc fnmatch without FNM_PERIOD; "**" only as a whole component, an unclosed "[" or a
// stray "**" drops the pattern). Plain directories are listed in `dirs` and walked when `recursive`;
// directories named by a session id are always walked, one level. No link to a directory is walked; a
// file reached through a link is read only when it lies inside a vault folder. `path_filter` keeps
// the files whose relative path contains it. Files are read on a small shared pool; unreadable,
// non-UTF-8 and files larger than 16 MiB are left out.
VaultResult<ScanResult> scan_vault_directory(const std::filesystem::path& vault_base, std::string_view scan_dir,
                                             const std::vector<std::string>& file_patterns, bool recursive,
                                             const std::optional<std::string>& path_filter);

// Whether a pattern compiles: brackets closed, "**" only as a whole "/"-separated component.
bool is_valid_file_pattern(std::string_view pattern);

}  // namespace fs_sync_core
