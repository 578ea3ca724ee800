#include "host/args.hpp"

#include <fmt/format.h>

namespace host {

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

namespace {

// Where the closing quote of the quoted text starting at `open` is (escapes skipped); npos if none.
std::size_t closing_quote(std::string_view text, std::size_t open) {
  for (std::size_t i = open + 1; i < text.size(); ++i) {
    if (text[i] == '\\') ++i;
    else if (text[i] == '"') return i;
  }
  return std::string_view::npos;
}

}  // namespace

std::string without_argument_values(std::string_view reason) {
  for (std::string_view prefix : {"invalid type: ", "invalid value: "}) {
    if (!reason.starts_with(prefix)) continue;
    const std::string_view found = reason.substr(prefix.size());
    for (std::string_view kind : {"integer `", "floating point `"}) {
      if (!found.starts_with(kind)) continue;
      const auto end = found.find('`', kind.size());
      if (end == std::string_view::npos) return std::string(prefix) + std::string(kind.substr(0, kind.size() - 2));
      return std::string(prefix) + std::string(kind.substr(0, kind.size() - 2)) + std::string(found.substr(end + 1));
    }
    if (found.starts_with("string \"")) {
      const auto end = closing_quote(found, 7);
      if (end == std::string_view::npos) return std::string(prefix) + "string";
      return std::string(prefix) + "string" + std::string(found.substr(end + 1));
    }
    return std::string(reason);
  }
  constexpr std::string_view kVariant = "unknown variant `";
  if (reason.starts_with(kVariant)) {
    // The expectation that follows the name has no "`, " of the form below before its list.
    for (std::string_view tail : {"`, expected ", "`, there are no variants"}) {
      const auto at = reason.rfind(tail);
      if (at != std::string_view::npos && at >= kVariant.size() - 1) return "unknown variant" + std::string(reason.substr(at + 1));
    }
    return "unknown variant";
  }
  return std::string(reason);
}

std::string missing_key_reason(std::string_view command, std::string_view key) {
  return fmt::format("command {} missing required key {}", command, key);
}

std::string duplicate_key_reason(std::string_view key) { return json::detail::duplicate_field(key); }

std::string snake_to_camel(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  bool upper = false;
  for (char c : name) {
    if (c == '_' && !out.empty()) {
      upper = true;
    } else {
      out.push_back(upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
      upper = false;
    }
  }
  return out;
}

}  // namespace host
