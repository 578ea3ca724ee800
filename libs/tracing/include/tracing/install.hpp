#pragma once
// Setting up the process's logging at start-up, and the folders it uses. The tracing plugin's set-up
// hook calls install_log_subscriber once and keeps the returned guard for the rest of the run.
#include "tracing/crash_reports.hpp"
#include "tracing/log_file_output.hpp"
#include "tracing/log_subscriber.hpp"

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace tracing {

// <local app data>/<identifier>/logs, created when missing. Errors: "create logs dir: <reason>", or
// a text saying the local application data folder is unknown.
std::expected<std::filesystem::path, std::string> resolve_logs_dir(const std::string& identifier);

// Deletes the earlier product's log files (log, log.1 ... log.5) from <roaming app data>/dalmeric, or
// from <roaming app data>/<identifier> on the staging build. Ignores every error.
void delete_legacy_log_files(const std::string& identifier);

struct InstallOptions {
  std::string identifier;  // the application's bundle identifier
  bool skip_global_subscriber = false;
  std::shared_ptr<CrashReportClient> crash_reports;  // none in this build
  bool crash_reports_enabled = false;
};

struct InstalledLogging {
  std::shared_ptr<LogSubscriber> subscriber;  // null when nothing logs for this run
  std::optional<LogFileGuard> file_guard;     // null without a file output
};

// Deletes the legacy log files, then (unless skipped) installs the subscriber through
// base::log::set_subscriber: filter from BREVANTO_LOG, console on standard error, app.log in the logs
// directory, crash reports. When the logs directory cannot be made, says so on standard error and
// discards every event for the run; when app.log cannot be opened, says so and logs without a file.
InstalledLogging install_log_subscriber(const InstallOptions& options);

}  // namespace tracing
