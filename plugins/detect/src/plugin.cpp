#include "detect-plugin/plugin.hpp"

#include "descriptions.hpp"

#include <async/task.hpp>
#include <detect/languages.hpp>
#include <host/call.hpp>
#include <host/command_table.hpp>
#include <notification-plugin/plugin.hpp>

#include <cstdlib>

namespace detect_plugin {

namespace {

using detect::InstalledApp;

// What the commands read through, fixed at init.
struct Services {
  detect::MicQuery mic_query;
  std::shared_ptr<MeetingDesktop> desktop;
  std::function<std::optional<std::string>(const char*)> env;
};

std::optional<std::string> process_env(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

std::expected<std::vector<InstalledApp>, std::string> mic_users(const Services& services) {
  auto apps = services.mic_query();
  if (!apps) return std::unexpected(apps.error().to_string());
  return detect::without_own_apps(std::move(*apps));
}

template <class F>
auto with_processor(const host::AppHandle& app, F f) {
  auto& state = app.state<ProcessorHandle>();
  std::lock_guard lock(*state.mutex);
  return f(*state.processor);
}

// The bodies that read through the services are coroutine functions taking them by value: a
// capturing coroutine lambda would keep only a reference to its captures. The jobs they hand to the
// blocking pool capture by reference (the frame outlives the await), so that no closure with a
// counted reference is a temporary of a co_await expression (g++ 12 may destroy such a temporary twice).
host::Task<std::vector<InstalledApp>> list_installed_applications(std::shared_ptr<Services> services) {
  co_return co_await async::run_blocking(
      [&services] { return detect::list_desktop_applications(detect::applications_dirs(services->env)); });
}

host::Task<std::expected<std::vector<InstalledApp>, std::string>> list_mic_using_applications(
    std::shared_ptr<Services> services) {
  co_return co_await async::run_blocking([&services] { return mic_users(*services); });
}

host::Task<std::vector<detect::MeetingAccessibilityInspection>> inspect_meeting_accessibility(
    std::shared_ptr<Services> services) {
  co_return co_await async::run_blocking([&services] { return inspect_meeting_windows(*services->desktop); });
}

host::Task<std::expected<detect::MeetingChatSendResult, std::string>> send_meeting_chat_message(
    std::shared_ptr<Services> services) {
  // Nothing is typed into other applications: the answer is the refusal once the mic users are known.
  auto users = co_await async::run_blocking([&services] { return mic_users(*services); });
  if (!users) co_return std::unexpected(users.error());
  co_return meeting_chat_send_refusal();
}

host::Task<std::expected<detect::MeetingChatCaptureResult, std::string>> capture_meeting_chat_messages(
    std::shared_ptr<Services> services) {
  co_return co_await async::run_blocking([&services]() -> std::expected<detect::MeetingChatCaptureResult, std::string> {
    auto users = mic_users(*services);
    if (!users) return std::unexpected(users.error());
    std::vector<std::string> ids;
    for (const auto& app : *users) ids.push_back(app.id);
    return capture_meeting_chat(*services->desktop, ids);
  });
}

host::Task<std::vector<std::string>> get_preferred_languages(std::shared_ptr<Services> services) {
  co_return detect::preferred_language_tags(detect::preferred_ui_languages(services->env));
}

host::Task<std::string> get_current_locale_identifier(std::shared_ptr<Services> services) {
  auto names = detect::preferred_ui_languages(services->env);
  co_return names.empty() ? std::string() : names.front();
}

void add_commands(host::CommandTable& table, std::shared_ptr<Services> services) {
  table.add("list_installed_applications", {},
            [services](const host::Call&) { return list_installed_applications(services); });
  table.add("get_installed_application_icons", {"app_ids"},
            [](const host::Call&, std::vector<std::string>) -> host::Task<std::vector<InstalledApplicationIcon>> {
              co_return std::vector<InstalledApplicationIcon>{};
            });
  table.add("list_mic_using_applications", {},
            [services](const host::Call&) { return list_mic_using_applications(services); });
  table.add("set_respect_do_not_disturb", {"enabled"}, [](const host::Call& call, bool enabled) -> host::Task<void> {
    with_processor(call.app, [&](Processor& p) { p.respect_do_not_disturb = enabled; });
    co_return;
  });
  table.add("set_ignored_bundle_ids", {"bundle_ids"},
            [](const host::Call& call, std::vector<std::string> ids) -> host::Task<void> {
              with_processor(call.app, [&](Processor& p) { set_ignored_bundle_ids(p, ids); });
              co_return;
            });
  table.add("set_included_bundle_ids", {"bundle_ids"},
            [](const host::Call& call, std::vector<std::string> ids) -> host::Task<void> {
              with_processor(call.app, [&](Processor& p) { set_included_bundle_ids(p, ids); });
              co_return;
            });
  table.add("list_default_ignored_bundle_ids", {}, [](const host::Call&) -> host::Task<std::vector<std::string>> {
    const auto& ids = default_ignored_bundle_ids();
    co_return std::vector<std::string>(ids.begin(), ids.end());
  });
  table.add("inspect_meeting_accessibility", {},
            [services](const host::Call&) { return inspect_meeting_accessibility(services); });
  table.add("send_meeting_chat_message", {"message", "mic_active_bundle_ids"},
            [services](const host::Call&, std::string, std::vector<std::string>) {
              return send_meeting_chat_message(services);
            });
  table.add("capture_meeting_chat_messages", {},
            [services](const host::Call&) { return capture_meeting_chat_messages(services); });
  table.add("get_preferred_languages", {}, [services](const host::Call&) { return get_preferred_languages(services); });
  table.add("get_current_locale_identifier", {},
            [services](const host::Call&) { return get_current_locale_identifier(services); });
  table.add("set_mic_active_threshold", {"secs"}, [](const host::Call& call, std::uint64_t secs) -> host::Task<void> {
    with_processor(call.app, [&](Processor& p) { p.mic_active_threshold_secs = secs; });
    co_return;
  });
  table.event(kDetectEvent);
}

}  // namespace

void emit_detect_event(const host::AppHandle& app, const DetectEvent& event) {
  (void)app.emit_to("main", kDetectEvent, event);
}

host::Plugin detect_plugin_init(DetectPluginOptions options) {
  auto services = std::make_shared<Services>();
  services->mic_query = options.mic_query ? options.mic_query : detect::MicQuery(detect::query_mic_session_processes);
  services->env = options.env ? options.env : process_env;
  services->desktop = options.desktop ? options.desktop : linux_meeting_desktop();
  DetectEnabled enabled =
      options.detect_enabled ? options.detect_enabled : DetectEnabled(notification_plugin::notification_detect_enabled);

  host::Plugin plugin;
  plugin.name = "detect";
  add_commands(plugin.commands, services);
  plugin.setup = [options = std::move(options), enabled](host::AppHandle app) -> std::expected<void, host::Error> {
    auto detector = std::make_shared<detect::MicDetector>(
        options.detector_query ? options.detector_query : detect::MicDetector::pulse_query(), options.detector_interval);
    app.manage(DetectorState{detector});
    ProcessorHandle state;
    app.manage(state);
    // The detector's reports become tasks at once: its thread never waits for the plugin.
    async::spawn(app.executor(), [](host::AppHandle app, std::shared_ptr<detect::MicDetector> detector, ProcessorHandle state,
                                    DetectEnabled enabled) -> async::Task<void> {
      detector->spawn([app, state, enabled](detect::MicUsageEvent report) {
        async::spawn(app.executor(), [](host::AppHandle app, ProcessorHandle state, DetectEnabled enabled,
                                        detect::MicUsageEvent report) -> async::Task<void> {
          route_detector_event(app, state, enabled, std::move(report));
          co_return;
        }(app, state, enabled, std::move(report))).detach();
      });
      co_return;
    }(app, detector, state, enabled)).detach();
    return {};
  };
  // The detector's thread and the pending timers end with the application, while its runtime still runs.
  plugin.on_run_event = [](host::AppHandle app, host::RunEvent& event) {
    if (event.kind != host::RunEvent::Kind::exit) return;
    if (auto state = app.try_state<DetectorState>()) state->detector->stop();
    if (auto state = app.try_state<ProcessorHandle>()) {
      std::lock_guard lock(*state->mutex);
      state->processor->tracker.cancel_all_mic_active_timers();
    }
  };
  return plugin;
}

}  // namespace detect_plugin
