#include "notify-plugin/changes.hpp"

#include <base/utf8.hpp>

#include <algorithm>
#include <array>

namespace notify_plugin {

namespace fs = std::filesystem;

std::string relative_text(const fs::path& vault, const fs::path& path) {
  auto p = path.begin();
  for (auto v = vault.begin(); v != vault.end(); ++v, ++p) {
    if (v->empty() && std::next(v) == vault.end()) break;  // a trailing separator
    if (p == path.end() || *v != *p) {
      p = path.end();
      const std::string whole = path.string();
      return base::is_valid_utf8(whole) ? whole : std::string();
    }
  }
  fs::path rest;
  for (; p != path.end(); ++p)
    if (!p->empty()) rest /= *p;
  const std::string text = rest.generic_string();
  return base::is_valid_utf8(text) ? text : std::string();
}

bool is_ignored_path(std::string_view text, const fs::path& path) {
  const std::string name = path.filename().string();
  if (name == ".DS_Store" || name.starts_with(".tmp")) return true;
  if (text == "store.json" || text.starts_with("argmax") || text.starts_with("search_index") || text.starts_with("models/"))
    return true;
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  const std::string_view extension = std::string_view(name).substr(dot + 1);
  constexpr std::array<std::string_view, 3> kIgnored = {"wav", "ogg", "tmp"};
  return std::ranges::find(kIgnored, extension) != kIgnored.end();
}

std::set<std::string> changed_texts(const ChangeBatch& batch, const fs::path& vault) {
  std::set<std::string> texts;
  if (!batch.error.empty()) return texts;
  for (const auto& change : batch.changes) {
    if (change.kind == ChangeKind::modify_metadata || change.kind == ChangeKind::access) continue;
    std::string text = relative_text(vault, change.path);
    if (!is_ignored_path(text, change.path)) texts.insert(std::move(text));
  }
  return texts;
}

}  // namespace notify_plugin
