#include "hooks/command_words.hpp"

#include <base/utf8.hpp>

namespace hooks {

namespace {

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

std::expected<std::string, ExpansionError> expand_command(std::string_view text, const EnvLookup& env,
                                                          const std::optional<std::string>& home) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  if (home && !text.empty() && text[0] == '~' && (text.size() == 1 || text[1] == '/' || text[1] == '\\')) {
    out += *home;
    i = 1;
  }
  auto value_of = [&](std::string_view name) -> std::expected<std::optional<std::string>, ExpansionError> {
    auto value = env(name);
    if (value && !base::is_valid_utf8(*value)) return std::unexpected(ExpansionError{std::string(name)});
    return value;
  };
  while (i < text.size()) {
    const char c = text[i];
    if (c != '$' || i + 1 == text.size()) {
      out += c;
      ++i;
      continue;
    }
    const char next = text[i + 1];
    if (next == '$') {
      out += '$';
      i += 2;
    } else if (next == '{') {
      const auto close = text.find('}', i + 2);
      if (close == std::string_view::npos) {  // no closing brace: left as written
        out += text.substr(i);
        break;
      }
      const auto inner = text.substr(i + 2, close - i - 2);
      const auto separator = inner.find(":-");
      const auto name = inner.substr(0, separator);
      auto value = value_of(name);
      if (!value) return std::unexpected(value.error());
      if (*value) out += **value;
      else if (separator != std::string_view::npos) out += inner.substr(separator + 2);
      else return std::unexpected(ExpansionError{std::string(name)});
      i = close + 1;
    } else if (is_name_char(next)) {
      std::size_t end = i + 1;
      while (end < text.size() && is_name_char(text[end])) ++end;
      const auto name = text.substr(i + 1, end - i - 1);
      auto value = value_of(name);
      if (!value) return std::unexpected(value.error());
      if (!*value) return std::unexpected(ExpansionError{std::string(name)});
      out += **value;
      i = end;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

std::vector<std::string> split_command_words(std::string_view text) {
  std::vector<std::string> words;
  for (auto word : base::unicode_white_space_tokens(text)) words.emplace_back(word);
  return words;
}

}  // namespace hooks
