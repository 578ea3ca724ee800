#include "tracing-plugin/plugin.hpp"

#include <async/task.hpp>
#include <host/call.hpp>
#include <tracing/log_content.hpp>
#include <tracing/webview_console.hpp>

namespace tracing_plugin {

namespace {

base::log::Level to_log_level(Level level) {
  switch (level) {
    case Level::trace: return base::log::Level::trace;
    case Level::debug: return base::log::Level::debug;
    case Level::info: return base::log::Level::info;
    case Level::warn: return base::log::Level::warn;
    case Level::error: return base::log::Level::error;
  }
  return base::log::Level::info;
}

}  // namespace

host::Plugin build_tracing_plugin(bool skip_global_subscriber) {
  host::Plugin plugin;
  plugin.name = "tracing";
  plugin.commands
      .add("do_log", {"level", "data"},
           // Inline, so that a page's console calls reach the log in the order it made them (tasks
           // of calls sent back to back may run at once on different threads).
           [](const host::Call&, Level level, std::vector<nlohmann::json> data) {
             tracing::emit_webview_console_event(to_log_level(level), nlohmann::json(std::move(data)));
           },
           "Logs one console call of the web view (its level and number of arguments).")
      .add("logs_dir", {},
           [](const host::Call& call) -> host::Task<std::expected<std::string, std::string>> {
             auto job = [identifier = call.app.config().identifier] { return tracing::logs_dir_text(identifier); };
             auto dir = co_await async::run_blocking(std::move(job));
             co_return dir;
           },
           "The folder of the log files, created when missing.")
      .add("log_content", {},
           [](const host::Call& call) -> host::Task<std::expected<std::optional<std::string>, std::string>> {
             auto job = [identifier = call.app.config().identifier] { return tracing::read_log_content(identifier); };
             auto content = co_await async::run_blocking(std::move(job));
             co_return content;
           },
           "The newest 300 lines of the logs, oldest first; null when there are none.");
  plugin.setup = [skip_global_subscriber](host::AppHandle app) -> std::expected<void, host::Error> {
    tracing::InstallOptions options;
    options.identifier = app.config().identifier;
    options.skip_global_subscriber = skip_global_subscriber;
    auto installed = tracing::install_log_subscriber(options);
    LoggingState state{installed.subscriber, nullptr};
    if (installed.file_guard) state.file_guard = std::make_shared<tracing::LogFileGuard>(std::move(*installed.file_guard));
    app.manage(std::move(state));
    return {};
  };
  return plugin;
}

host::Plugin init_tracing_plugin() { return build_tracing_plugin(false); }

}  // namespace tracing_plugin
