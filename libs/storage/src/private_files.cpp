#include "storage/private_files.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <vector>

namespace storage {

namespace fs = std::filesystem;

std::error_code create_private_directories(const fs::path& dir) {
  std::error_code error;
  if (dir.empty() || fs::is_directory(dir, error)) return {};
  // The missing components, outermost first.
  std::vector<fs::path> missing;
  for (fs::path at = dir; !at.empty() && !fs::exists(at, error); at = at.parent_path()) {
    missing.push_back(at);
    if (at == at.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) return {errno, std::generic_category()};
  }
  if (!fs::is_directory(dir, error)) return error ? error : std::make_error_code(std::errc::not_a_directory);
  return {};
}

std::error_code ensure_private_directory(const fs::path& dir) {
  if (auto error = create_private_directories(dir)) return error;
  return make_private(dir);
}

std::error_code make_private(const fs::path& path) {
  std::error_code error;
  const auto status = fs::symlink_status(path, error);
  if (error || !fs::exists(status) || fs::is_symlink(status)) return {};
  const auto mode = fs::is_directory(status) ? kPrivateDirectoryMode : kPrivateFileMode;
  if (status.permissions() == mode) return {};
  if (::chmod(path.c_str(), static_cast<mode_t>(mode)) != 0) return {errno, std::generic_category()};
  return {};
}

}  // namespace storage
