#include "startup/failure_report.hpp"

#include "startup/channels.hpp"

#include <base/log.hpp>
#include <tracing/redaction.hpp>

#include <unistd.h>

#include <cstdio>

namespace brevanto {

namespace {

void write_line(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fputc('\n', stderr);
}

}  // namespace

void end_process(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(code);
}

std::string startup_failure_line(std::string_view error, const std::optional<std::string>& home) {
  return tracing::redact_log_text("Brevanto failed to start: " + std::string(error), home);
}

void report_startup_failure(std::string_view error) {
  write_line(startup_failure_line(error, tracing::home_for_redaction()));
  base::log::error("corvane_desktop_lib", "desktop startup failed", {{"error.type", "desktop_startup_failed"}});
  end_process(1);
}

void exit_launch_lock_held() {
  write_line("another Brevanto process holds the launch lock; exiting");
  end_process(0);
}

std::string other_channel_running_line(std::string_view own_identifier, std::string_view other_identifier) {
  return std::string(channel_display_name(other_identifier)) + " is running on the shared database; exiting " +
         std::string(channel_display_name(own_identifier));
}

void exit_other_channel_running(std::string_view own_identifier, std::string_view other_identifier) {
  write_line(other_channel_running_line(own_identifier, other_identifier));
  end_process(0);
}

}  // namespace brevanto
