// Accelerator texts to shortcuts and back.
#include "host/global_shortcut.hpp"
#include "stock/global_shortcut_keys.hpp"

#include <algorithm>
#include <cctype>
#include <optional>
#include <vector>

namespace host::stock {

namespace {

// Where users report keys the parser does not know: a build setting.
constexpr std::string_view kReportUnknownKeysTo = BREVANTO_KEY_REPORT_URL;

std::string upper(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return out;
}

std::string_view trimmed(std::string_view text) {
  const auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

std::optional<Modifiers> find_modifier(std::string_view token) {
  const auto name = upper(token);
  if (name == "ALT" || name == "OPTION") return Modifiers::alt;
  if (name == "CTRL" || name == "CONTROL") return Modifiers::control;
  if (name == "SHIFT") return Modifiers::shift;
  if (name == "SUPER" || name == "CMD" || name == "COMMAND") return Modifiers::super;
  if (name == "CMDORCTRL" || name == "CMDORCONTROL" || name == "COMMANDORCTRL" || name == "COMMANDORCONTROL")
    return Modifiers::control;
  return std::nullopt;
}

Error unknown_key(std::string_view token) {
  return Error("Couldn't recognize \"" + std::string(token) +
               "\" as a valid key for hotkey, if you feel like it should be, please report this to " +
               std::string(kReportUnknownKeysTo));
}

Error invalid_format(std::string_view text) {
  return Error("Invalid hotkey format: \"" + std::string(text) +
               "\", an hotkey should have the modifiers first and only one main key, for example: "
               "\"Shift + Alt + K\"");
}

std::vector<std::string_view> split_on_plus(std::string_view text) {
  std::vector<std::string_view> tokens;
  for (std::size_t start = 0;;) {
    const auto end = text.find('+', start);
    tokens.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return tokens;
    start = end + 1;
  }
}

}  // namespace

std::expected<Shortcut, Error> parse_shortcut(std::string_view text) {
  const auto tokens = split_on_plus(text);
  if (tokens.size() == 1) {
    auto key = detail::find_key(tokens.front());
    if (!key) return std::unexpected(unknown_key(tokens.front()));
    return Shortcut{Modifiers::none, *key};
  }

  Modifiers modifiers = Modifiers::none;
  std::optional<Key> key;
  for (auto raw : tokens) {
    const auto token = trimmed(raw);
    if (token.empty()) return std::unexpected(Error("Found empty token while parsing hotkey: " + std::string(text)));
    if (key) return std::unexpected(invalid_format(text));
    if (auto modifier = find_modifier(token)) {
      modifiers = modifiers | *modifier;
    } else if (auto found = detail::find_key(token)) {
      key = found;
    } else {
      return std::unexpected(unknown_key(token));
    }
  }
  if (!key) return std::unexpected(invalid_format(text));
  return Shortcut{modifiers, *key};
}

std::string to_string(const Shortcut& shortcut) {
  std::string out;
  constexpr std::pair<Modifiers, std::string_view> kNames[] = {
      {Modifiers::control, "Control"}, {Modifiers::alt, "Alt"}, {Modifiers::shift, "Shift"}, {Modifiers::super, "Super"}};
  for (const auto& [modifier, name] : kNames)
    if (contains(shortcut.modifiers, modifier)) (out += name) += '+';
  return out += detail::key_name(shortcut.key);
}

}  // namespace host::stock
