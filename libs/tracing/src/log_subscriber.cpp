#include "tracing/log_subscriber.hpp"

#include "tracing/redaction.hpp"

#include <algorithm>
#include <cstdlib>

#include <unistd.h>

namespace tracing {
namespace {

using base::log::Level;

// "2025-03-04T05:06:07.089012Z" and the level after it, at fixed places in every record.
constexpr std::size_t TIMESTAMP_WIDTH = 27;
constexpr std::size_t LEVEL_END = TIMESTAMP_WIDTH + 1 + 5;

std::string_view level_colour(Level level) {
  switch (level) {
    case Level::trace: return "\x1b[35m";
    case Level::debug: return "\x1b[34m";
    case Level::info: return "\x1b[32m";
    case Level::warn: return "\x1b[33m";
    case Level::error: return "\x1b[31m";
  }
  return "";
}

// Colour goes in after redaction and only around the timestamp and level, so that no escape code
// sits inside text the redaction rules read.
std::string colourise(const std::string& redacted, const std::string& record, Level level) {
  if (redacted.size() < LEVEL_END || redacted.compare(0, LEVEL_END, record, 0, LEVEL_END) != 0) return redacted;
  std::string out;
  out.reserve(redacted.size() + 24);
  out += "\x1b[2m";
  out.append(redacted, 0, TIMESTAMP_WIDTH);
  out += "\x1b[0m ";
  out += level_colour(level);
  out.append(redacted, TIMESTAMP_WIDTH + 1, 5);
  out += "\x1b[0m";
  out.append(redacted, LEVEL_END);
  return out;
}

}  // namespace

std::string format_record(const base::log::Event& event) {
  const bool has_secret = std::ranges::any_of(event.fields, [](const auto& f) { return is_secret_field_name(f.name); });
  std::string record;
  if (has_secret) {
    base::log::Event safe = event;
    for (auto& field : safe.fields) {
      if (is_secret_field_name(field.name)) field.value = std::string(SECRET_MARKER);
    }
    record = base::log::format_line(safe);
  } else {
    record = base::log::format_line(event);
  }
  record.push_back('\n');
  return record;
}

bool console_colour_for(std::FILE* stream) {
  const char* value = std::getenv("NO_COLOR");
  if (value != nullptr && *value != '\0') return false;
  return stream != nullptr && ::isatty(::fileno(stream)) == 1;
}

LogSubscriber::LogSubscriber(LogSubscriberOptions options)
    : options_(std::move(options)), crash_reports_enabled_(options_.crash_reports_enabled) {}

bool LogSubscriber::enabled(Level level, std::string_view target) const {
  return options_.filter.enabled(level, target);
}

void LogSubscriber::on_event(const base::log::Event& event) {
  offer_to_crash_reports(event);
  if (options_.console == nullptr && !options_.file) return;
  const std::string record = format_record(event);
  if (options_.console != nullptr) write_console(record, event.level);
  if (options_.file) options_.file->push(record);
}

void LogSubscriber::offer_to_crash_reports(const base::log::Event& event) {
  if (!options_.crash_reports || !crash_reports_enabled_.load(std::memory_order_relaxed)) return;
  const CrashReportAction action = crash_report_event_filter(event.level, event.target);
  if (action == CrashReportAction::ignore) return;
  const auto safe = redact_event_for_crash_report(event, options_.home);
  if (!safe) return;
  if (action == CrashReportAction::breadcrumb) options_.crash_reports->add_breadcrumb(*safe);
  else options_.crash_reports->capture_event(*safe);
}

void LogSubscriber::write_console(const std::string& record, Level level) {
  const std::string redacted = redact_log_lines(record, options_.home);
  if (redacted.empty()) return;
  const std::string out = options_.console_colour ? colourise(redacted, record, level) : redacted;
  std::fwrite(out.data(), 1, out.size(), options_.console);  // one write under the stream's lock
}

}  // namespace tracing
