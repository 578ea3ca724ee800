#pragma once
// The process-wide log subscriber: one filter, then up to three outputs in this order:
//   crash reports  the event, redacted, as a breadcrumb or report (crash_report_event_filter);
//   console        the line, redacted, in one write to a stream (standard error), colour optional;
//   file           the line handed to the LogFileOutput, which redacts it on its writer thread.
// Fields with secret names (is_secret_field_name) are replaced before the line is formatted.
#include "tracing/crash_reports.hpp"
#include "tracing/log_file_output.hpp"
#include "tracing/log_filter.hpp"

#include <base/log.hpp>

#include <atomic>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

namespace tracing {

struct LogSubscriberOptions {
  LogFilter filter;
  std::optional<std::string> home;                   // replaced by "[HOME]"
  std::FILE* console = nullptr;                      // no console output when null
  bool console_colour = false;
  std::shared_ptr<LogFileOutput> file;               // no file output when null
  std::shared_ptr<CrashReportClient> crash_reports;  // none in this build
  bool crash_reports_enabled = false;
};

class LogSubscriber final : public base::log::Subscriber {
 public:
  explicit LogSubscriber(LogSubscriberOptions options);

  bool enabled(base::log::Level level, std::string_view target) const override;
  void on_event(const base::log::Event& event) override;

  // The user's switch for crash reports; without a client nothing is sent either way.
  void set_crash_reports_enabled(bool enabled) { crash_reports_enabled_.store(enabled); }

 private:
  void offer_to_crash_reports(const base::log::Event& event);
  void write_console(const std::string& record, base::log::Level level);

  LogSubscriberOptions options_;
  std::atomic<bool> crash_reports_enabled_;
};

// Colour on the console only when `stream` is a terminal and NO_COLOR is unset or empty: files and
// pipes get plain text.
bool console_colour_for(std::FILE* stream);

// The line for `event` as both text outputs write it, before redaction: the facade's line format
// with the values of secret-named fields replaced, and a final line feed.
std::string format_record(const base::log::Event& event);

}  // namespace tracing
