#include "detect/languages.hpp"

#include <tessarin-interface/language.hpp>

#include <string_view>

namespace detect {

namespace {

std::optional<std::string> locale_language(std::string_view name) {
  name = name.substr(0, name.find_first_of(".@"));
  if (name.empty() || name == "C" || name == "POSIX") return std::nullopt;
  return std::string(name);
}

}  // namespace

std::vector<std::string> preferred_ui_languages(const std::function<std::optional<std::string>(const char*)>& env) {
  std::vector<std::string> out;
  if (auto list = env("LANGUAGE"); list && !list->empty()) {
    std::string_view rest = *list;
    while (true) {
      const auto colon = rest.find(':');
      if (auto name = locale_language(rest.substr(0, colon))) out.push_back(std::move(*name));
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
    if (!out.empty()) return out;
  }
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    auto value = env(variable);
    if (!value || value->empty()) continue;
    if (auto name = locale_language(*value)) out.push_back(std::move(*name));
    break;
  }
  return out;
}

std::vector<std::string> preferred_language_tags(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (const auto& name : names)
    if (auto language = tessarin_interface::parse_language(name)) out.push_back(tessarin_interface::language_tag(*language));
  return out;
}

}  // namespace detect
