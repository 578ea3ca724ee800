#pragma once
// Whether one path lies in another, compared component by component (no file system access).
#include <filesystem>
#include <iterator>

namespace storage {

// Whether `path` is `root` or lies below it. Both must be of one kind: canonical, or lexically
// normal; a trailing separator of `root` is allowed.
inline bool path_inside(const std::filesystem::path& root, const std::filesystem::path& path) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty() && std::next(r) == root.end()) break;  // a trailing separator of the root
    if (p == path.end() || *r != *p) return false;
  }
  return true;
}

}  // namespace storage
