#include "tracing/crash_reports.hpp"

#include "tracing/redaction.hpp"

namespace tracing {

CrashReportAction crash_report_event_filter(base::log::Level level, std::string_view target) {
  if (target == WEBVIEW_CONSOLE_TARGET || target == LEGACY_WEBVIEW_CONSOLE_TARGET) return CrashReportAction::ignore;
  if (target.starts_with(TRACING_TARGET_PREFIX)) return CrashReportAction::ignore;
  switch (level) {
    case base::log::Level::trace:
    case base::log::Level::debug: return CrashReportAction::ignore;
    case base::log::Level::info:
    case base::log::Level::warn: return CrashReportAction::breadcrumb;
    case base::log::Level::error: return CrashReportAction::event;
  }
  return CrashReportAction::ignore;
}

std::optional<base::log::Event> redact_event_for_crash_report(const base::log::Event& event,
                                                              const std::optional<std::string>& home) {
  if (is_expected_provider_error(event.name)) return std::nullopt;
  base::log::Event safe{event.level, event.target, redact_log_text(event.name, home), {}, event.time};
  safe.fields.reserve(event.fields.size());
  for (const auto& field : event.fields) {
    if (is_secret_field_name(field.name)) {
      safe.fields.emplace_back(field.name, SECRET_MARKER);
    } else if (const auto* text = std::get_if<std::string>(&field.value)) {
      if (is_expected_provider_error(*text)) return std::nullopt;
      safe.fields.emplace_back(field.name, redact_log_text(*text, home));
    } else {
      safe.fields.push_back(field);
    }
  }
  return safe;
}

}  // namespace tracing
