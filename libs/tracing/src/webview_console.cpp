#include "tracing/webview_console.hpp"

#include <array>
#include <cstdint>

namespace tracing {

std::optional<base::log::Level> parse_console_level(std::string_view text) {
  using base::log::Level;
  constexpr std::array<std::pair<std::string_view, Level>, 5> names{
      {{"TRACE", Level::trace}, {"DEBUG", Level::debug}, {"INFO", Level::info}, {"WARN", Level::warn}, {"ERROR", Level::error}}};
  for (const auto& [name, level] : names) {
    if (text == name) return level;
  }
  return std::nullopt;
}

namespace {

// `text` (valid UTF-8) cut after its `max_chars`-th character.
std::string first_chars(std::string text, std::size_t max_chars) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<std::uint8_t>(text[i]) & 0xC0) == 0x80) continue;
    if (chars == max_chars) {
      text.resize(i);
      break;
    }
    ++chars;
  }
  return text;
}

}  // namespace

std::optional<std::string> console_diagnostic(const nlohmann::json& data) {
  if (!data.is_array() || data.empty() || !data.front().is_string()) return std::nullopt;
  const auto& text = data.front().get_ref<const std::string&>();
  if (!text.starts_with(DIAGNOSTIC_PREFIX)) return std::nullopt;
  return first_chars(text, DIAGNOSTIC_MAX_CHARS);
}

std::optional<std::string> console_message(const nlohmann::json& data) {
  if (!data.is_array() || data.empty()) return std::nullopt;
  std::string text;
  for (const auto& argument : data) {
    if (!text.empty()) text += ' ';
    if (argument.is_string()) text += argument.get_ref<const std::string&>();
    else text += argument.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // Four bytes at most per character: enough text is there to cut.
    if (text.size() > 4 * MESSAGE_MAX_CHARS) break;
  }
  return first_chars(std::move(text), MESSAGE_MAX_CHARS);
}

void emit_webview_console_event(base::log::Level level, const nlohmann::json& data) {
  const std::uint64_t count = data.is_array() ? data.size() : 0;
  const auto message = console_message(data);
  const auto diagnostic = console_diagnostic(data);  // only with a message: it is the first argument
  if (!message) {
    base::log::emit(level, WEBVIEW_CONSOLE_TARGET, WEBVIEW_CONSOLE_EVENT, {{"argument_count", count}});
  } else if (!diagnostic) {
    base::log::emit(level, WEBVIEW_CONSOLE_TARGET, WEBVIEW_CONSOLE_EVENT,
                    {{"argument_count", count}, {"message", *message}});
  } else {
    base::log::emit(level, WEBVIEW_CONSOLE_TARGET, WEBVIEW_CONSOLE_EVENT,
                    {{"argument_count", count}, {"message", *message}, {"diagnostic", *diagnostic}});
  }
}

}  // namespace tracing
