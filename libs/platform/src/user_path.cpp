#include "platform/user_path.hpp"

#include <cstdlib>

namespace platform {

namespace {

std::string normalise_entry(std::string_view entry) {
  std::string out;
  out.reserve(entry.size());
  for (char c : entry) {
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out.push_back(c);
  }
  if (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

}  // namespace

std::string read_user_path() {
  const char* value = std::getenv("PATH");
  return value ? std::string(value) : std::string();
}

bool path_list_contains(std::string_view path_list, const std::filesystem::path& dir) {
  const std::string wanted = normalise_entry(dir.native());
  if (wanted.empty()) return false;
  std::size_t start = 0;
  while (start <= path_list.size()) {
    std::size_t end = path_list.find(':', start);
    if (end == std::string_view::npos) end = path_list.size();
    const std::string_view entry = path_list.substr(start, end - start);
    if (!entry.empty() && normalise_entry(entry) == wanted) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace platform
