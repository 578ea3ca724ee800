#include "tracing/install.hpp"

#include <storage/private_files.hpp>

#include "tracing/redaction.hpp"

#include <platform/dirs.hpp>

#include <unistd.h>

#include <array>
#include <cstdio>

namespace tracing {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view STAGING_IDENTIFIER = "ai.theosme.brevanto.staging";

class DiscardingSubscriber final : public base::log::Subscriber {
 public:
  bool enabled(base::log::Level, std::string_view) const override { return false; }
  void on_event(const base::log::Event&) override {}
};

void say_on_stderr(std::string_view prefix, const std::string& reason) {
  const std::string line = std::string(prefix) + reason + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace

std::expected<fs::path, std::string> resolve_logs_dir(const std::string& identifier) {
  const auto local = platform::local_app_data_dir();
  if (!local) return std::unexpected("local application data folder not found");
  fs::path dir = *local / identifier / "logs";
  if (auto ec = storage::ensure_private_directory(dir)) return std::unexpected("create logs dir: " + ec.message());
  (void)storage::make_private(dir.parent_path());
  return dir;
}

void delete_legacy_log_files(const std::string& identifier) {
  const auto roaming = platform::roaming_app_data_dir();
  if (!roaming) return;
  const fs::path dir = *roaming / (identifier == STAGING_IDENTIFIER ? identifier : std::string("dalmeric"));
  std::error_code ec;
  if (!fs::exists(dir, ec)) return;
  constexpr std::array<const char*, 6> names{"log", "log.1", "log.2", "log.3", "log.4", "log.5"};
  for (const char* name : names) ::unlink((dir / name).c_str());
}

InstalledLogging install_log_subscriber(const InstallOptions& options) {
  delete_legacy_log_files(options.identifier);
  if (options.skip_global_subscriber) return {};

  LogSubscriberOptions subscriber{
      .filter = LogFilter::from_environment(),
      .home = home_for_redaction(),
      .console = stderr,
      .console_colour = console_colour_for(stderr),
      .crash_reports = options.crash_reports,
      .crash_reports_enabled = options.crash_reports_enabled,
  };

  const auto logs_dir = resolve_logs_dir(options.identifier);
  if (!logs_dir) {
    say_on_stderr("Failed to create logs directory: ", logs_dir.error());
    base::log::set_subscriber(std::make_shared<DiscardingSubscriber>());
    return {};
  }

  InstalledLogging installed;
  if (auto file = open_log_file_output(*logs_dir, subscriber.home)) {
    subscriber.file = file->output;
    installed.file_guard.emplace(std::move(file->guard));
  } else {
    say_on_stderr("Failed to create log file: ", file.error().to_string());
  }
  installed.subscriber = std::make_shared<LogSubscriber>(std::move(subscriber));
  base::log::set_subscriber(installed.subscriber);
  return installed;
}

}  // namespace tracing
