#include "tracing/log_filter.hpp"

#include <base/utf8.hpp>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <optional>

namespace tracing {
namespace {

using base::log::Level;

std::string_view trim(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

std::optional<Level> parse_level(std::string_view text) {
  constexpr std::array<std::pair<std::string_view, Level>, 5> names{{
      {"trace", Level::trace}, {"debug", Level::debug}, {"info", Level::info}, {"warn", Level::warn}, {"error", Level::error}}};
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const auto& [name, level] : names) {
    if (lower == name) return level;
  }
  return std::nullopt;
}

bool is_target(std::string_view text) {
  if (text.empty()) return false;
  return std::ranges::all_of(text, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.' || c == ':';
  });
}

}  // namespace

std::expected<LogFilter, std::string> LogFilter::parse(std::string_view directives) {
  LogFilter filter;
  while (true) {
    const std::size_t comma = directives.find(',');
    const std::string_view item = trim(directives.substr(0, comma));
    if (!item.empty()) {
      const std::size_t equals = item.find('=');
      const std::string_view target = equals == std::string_view::npos ? std::string_view{} : trim(item.substr(0, equals));
      const std::string_view level_text = equals == std::string_view::npos ? item : trim(item.substr(equals + 1));
      const auto level = parse_level(level_text);
      if (!level || (equals != std::string_view::npos && !is_target(target))) {
        return std::unexpected("invalid log directive `" + std::string(item) + "`");
      }
      filter.set(std::string(target), *level);
    }
    if (comma == std::string_view::npos) break;
    directives.remove_prefix(comma + 1);
  }
  return filter;
}

LogFilter LogFilter::from_environment() {
  std::optional<LogFilter> chosen;
  if (const char* value = std::getenv(LOG_FILTER_ENV); value != nullptr && base::is_valid_utf8(value)) {
    if (auto parsed = parse(value)) chosen = std::move(*parsed);
  }
  LogFilter filter = chosen ? std::move(*chosen) : *parse(DEFAULT_DIRECTIVES);
  filter.set(std::string(ONNX_RUNTIME_TARGET), Level::warn);
  filter.set(std::string(SEARCH_ENGINE_TARGET), Level::error);
  return filter;
}

void LogFilter::set(std::string target, Level level) {
  std::erase_if(directives_, [&](const Directive& d) { return d.target == target; });
  const auto at = std::ranges::find_if(directives_, [&](const Directive& d) { return d.target.size() < target.size(); });
  directives_.insert(at, Directive{std::move(target), level});
}

bool LogFilter::enabled(Level level, std::string_view target) const {
  for (const Directive& d : directives_) {
    if (target.starts_with(d.target)) return level >= d.level;
  }
  return false;
}

}  // namespace tracing

