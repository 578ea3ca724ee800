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

std::optional<std::string> console_diagnostic(const nlohmann::json& data) {
  if (!data.is_array() || data.empty() || !data.front().is_string()) return std::nullopt;
  const auto& text = data.front().get_ref<const std::string&>();
  if (!text.starts_with(DIAGNOSTIC_PREFIX)) return std::nullopt;
  // JSON strings are valid UTF-8: count lead bytes to find the end of the 200th character.
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<std::uint8_t>(text[i]) & 0xC0) == 0x80) continue;
    if (chars == DIAGNOSTIC_MAX_CHARS) return text.substr(0, i);
    ++chars;
  }
  return text;
}

void emit_webview_console_event(base::log::Level level, const nlohmann::json& data) {
  const std::uint64_t count = data.is_array() ? data.size() : 0;
  if (auto diagnostic = console_diagnostic(data)) {
    base::log::emit(level, WEBVIEW_CONSOLE_TARGET, WEBVIEW_CONSOLE_EVENT,
                    {{"argument_count", count}, {"diagnostic", *diagnostic}});
  } else {
    base::log::emit(level, WEBVIEW_CONSOLE_TARGET, WEBVIEW_CONSOLE_EVENT, {{"argument_count", count}});
  }
}

}  // namespace tracing
