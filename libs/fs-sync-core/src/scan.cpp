#include "fs-sync-core/scan.hpp"

#include <fnmatch.h>

#include <system_error>

#include <base/utf8.hpp>
#include <base/uuid.hpp>

#include "fs-sync-core/layout.hpp"

#include "path_checks.hpp"
#include "read_file.hpp"
#include "read_pool.hpp"

namespace fs_sync_core {

namespace fs = std::filesystem;

namespace {

struct Walk {
  const fs::path& base;
  const std::vector<std::string>& patterns;
  ScanResult& result;
  std::vector<std::pair<std::string, fs::path>> noted;

  bool matches(const std::string& name) const {
    for (const auto& pattern : patterns)
      if (::fnmatch(pattern.c_str(), name.c_str(), 0) == 0) return true;
    return false;
  }

  void walk(const fs::path& dir, bool descend) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      std::error_code status_ec;
      const auto link = it->symlink_status(status_ec);
      if (status_ec) continue;
      const auto status = it->status(status_ec);  // links followed
      if (status_ec) continue;
      const std::string name = it->path().filename().native();
      if (!base::is_valid_utf8(name)) continue;
      const bool is_link = fs::is_symlink(link);
      if (fs::is_directory(status)) {
        const bool session = base::is_uuid_text(name);
        if (!session) result.dirs.push_back(vault_relative_text(base, it->path()));
        if (is_link) continue;  // a cycle never ends, a link out leads outside the vault
        if (session) walk(it->path(), false);
        else if (descend) walk(it->path(), true);
      } else if (fs::is_regular_file(status) && matches(name)) {
        if (is_link) {
          const auto target = fs::canonical(it->path(), status_ec);
          if (status_ec || !lies_in_vault_folder(base, target, VaultPathKind::file)) continue;
        }
        noted.emplace_back(vault_relative_text(base, it->path()), it->path());
      }
    }
  }
};

}  // namespace

bool is_valid_file_pattern(std::string_view pattern) {
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '\\') {
      ++i;  // an escaped character
    } else if (c == '[') {
      std::size_t j = i + 1;
      if (j < pattern.size() && (pattern[j] == '!' || pattern[j] == '^')) ++j;
      if (j < pattern.size() && pattern[j] == ']') ++j;  // a leading "]" is a member
      while (j < pattern.size() && pattern[j] != ']') ++j;
      if (j >= pattern.size()) return false;
      i = j;
    } else if (c == '*' && i + 1 < pattern.size() && pattern[i + 1] == '*') {
      const bool starts = i == 0 || pattern[i - 1] == '/';
      const bool ends = i + 2 == pattern.size() || pattern[i + 2] == '/';
      if (!starts || !ends) return false;
      ++i;
    }
  }
  return true;
}

VaultResult<ScanResult> scan_vault_directory(const fs::path& vault_base, std::string_view scan_dir,
                                             const std::vector<std::string>& file_patterns, bool recursive,
                                             const std::optional<std::string>& path_filter) {
  std::error_code ec;
  const fs::path base = fs::canonical(vault_base, ec);
  if (ec) return std::unexpected(VaultError::io(ec));
  auto dir = resolve_vault_path(base, scan_dir, VaultPathKind::directory);
  if (!dir) return std::unexpected(dir.error());
  ScanResult result;
  if (!fs::is_directory(*dir, ec)) return result;

  std::vector<std::string> patterns;
  for (const auto& pattern : file_patterns)
    if (is_valid_file_pattern(pattern)) patterns.push_back(pattern);

  Walk walk{base, patterns, result, {}};
  walk.walk(*dir, recursive);
  auto& noted = walk.noted;
  if (path_filter && !path_filter->empty()) {
    std::erase_if(noted, [&](const auto& file) { return file.first.find(*path_filter) == std::string::npos; });
  }
  std::vector<std::optional<std::string>> texts(noted.size());
  parallel_for_each_index(noted.size(), [&](std::size_t i) {
    try {
      texts[i] = read_small_text_file(noted[i].second);
    } catch (...) {
      // Out of memory for this file: it is left out like an unreadable one.
    }
  });
  for (std::size_t i = 0; i < noted.size(); ++i) {
    if (texts[i]) result.files.insert_or_assign(std::move(noted[i].first), std::move(*texts[i]));
  }
  return result;
}

}  // namespace fs_sync_core
