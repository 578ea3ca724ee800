#pragma once
// The crash-report side of the log: which events become breadcrumbs or reports, and the client that
// would send them. This build has no crash-report endpoint, so no client is set up and nothing is
// sent; the decision and the redaction are in place for when one is.
#include <base/log.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace tracing {

inline constexpr std::string_view WEBVIEW_CONSOLE_TARGET = "corvane.webview.console";
inline constexpr std::string_view LEGACY_WEBVIEW_CONSOLE_TARGET = "dalmeric.webview.console";
// Events of the logging code itself (this module and its plugin) never become crash reports.
inline constexpr std::string_view TRACING_TARGET_PREFIX = "tracing";

enum class CrashReportAction { ignore, breadcrumb, event };

// Web-view console and logging events: ignore. Otherwise trace and debug: ignore; info and warn:
// breadcrumb; error: a report of its own.
CrashReportAction crash_report_event_filter(base::log::Level level, std::string_view target);

class CrashReportClient {
 public:
  virtual ~CrashReportClient() = default;
  // Kept by the client and attached to later reports.
  virtual void add_breadcrumb(const base::log::Event& event) = 0;
  virtual void capture_event(const base::log::Event& event) = 0;
};

// What a crash report may carry of an event: the event name and every text field redacted, fields
// with secret names replaced whole. Nothing when any of them carries an expected provider error.
std::optional<base::log::Event> redact_event_for_crash_report(const base::log::Event& event,
                                                              const std::optional<std::string>& home);

}  // namespace tracing
