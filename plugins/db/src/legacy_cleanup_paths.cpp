#include "db-plugin/legacy_cleanup_paths.hpp"

#include <base/utf8.hpp>

namespace db_plugin {
namespace {

constexpr std::string_view kUnsafe = "unsafe legacy source path";

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

bool has_legacy_data_extension(std::string_view recorded) {
  while (!recorded.empty() && is_separator(recorded.back())) recorded.remove_suffix(1);
  std::string_view name = recorded;
  if (const auto cut = recorded.find_last_of("/\\"); cut != std::string_view::npos) name = recorded.substr(cut + 1);
  if (name == "..") return false;
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const auto extension = name.substr(dot + 1);
  return base::is_valid_utf8(extension) && (extension == "md" || extension == "json");
}

std::expected<std::vector<std::string>, std::string> legacy_source_components(std::string_view recorded) {
  const auto refused = [] { return std::unexpected(std::string(kUnsafe)); };
  if (recorded.empty() || is_separator(recorded.front())) return refused();
  if (recorded.size() >= 2 && is_ascii_letter(recorded[0]) && recorded[1] == ':') return refused();
  std::vector<std::string> components;
  std::size_t start = 0;
  while (start < recorded.size()) {
    std::size_t end = start;
    while (end < recorded.size() && !is_separator(recorded[end])) ++end;
    const auto part = recorded.substr(start, end - start);
    start = end + 1;
    if (part.empty()) continue;
    if (part == ".." || part.find('\0') != std::string_view::npos) return refused();
    if (part == ".") {
      if (components.empty()) return refused();
      continue;
    }
    components.emplace_back(part);
  }
  if (components.empty()) return refused();
  return components;
}

std::expected<std::filesystem::path, std::string> join_legacy_source_path(const std::filesystem::path& root,
                                                                          std::string_view recorded) {
  auto components = legacy_source_components(recorded);
  if (!components) return std::unexpected(std::move(components.error()));
  std::filesystem::path joined = root;
  for (const auto& part : *components) joined /= part;
  return joined;
}

}  // namespace db_plugin
