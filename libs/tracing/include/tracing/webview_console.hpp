#pragma once
// The web view's console calls as log events: one event per call under WEBVIEW_CONSOLE_TARGET, named
// "webview_console_event", with the number of arguments, the call's text as `message` (its first
// 2000 characters; the outputs redact it like every line) and, for the front end's sync diagnostics
// (a first argument beginning "[rezavoviv]"), the first 200 characters of that text as `diagnostic`.
#include "tracing/crash_reports.hpp"

#include <base/log.hpp>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace tracing {

inline constexpr std::string_view WEBVIEW_CONSOLE_EVENT = "webview_console_event";
inline constexpr std::string_view DIAGNOSTIC_PREFIX = "[rezavoviv]";
inline constexpr std::size_t DIAGNOSTIC_MAX_CHARS = 200;
inline constexpr std::size_t MESSAGE_MAX_CHARS = 2000;

// "TRACE", "DEBUG", "INFO", "WARN", "ERROR" exactly; anything else is not a console level.
std::optional<base::log::Level> parse_console_level(std::string_view text);

// The diagnostic text of a console call's arguments, cut after 200 characters (never inside one).
std::optional<std::string> console_diagnostic(const nlohmann::json& data);

// The text of a console call as the console shows it: texts as they are, other values as compact JSON,
// separated by spaces, cut after 2000 characters (never inside one); none for a call without arguments.
std::optional<std::string> console_message(const nlohmann::json& data);

// Emits the event for one console call; `data` is the call's argument array.
void emit_webview_console_event(base::log::Level level, const nlohmann::json& data);

}  // namespace tracing
