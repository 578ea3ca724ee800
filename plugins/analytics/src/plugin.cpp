#include "analytics-plugin/plugin.hpp"

#include "descriptions.hpp"

#include <host/call.hpp>
#include <host/command_table.hpp>
#include <misc-plugin/fingerprint.hpp>
#include <windows-plugin/plugin.hpp>

namespace analytics_plugin {

namespace {

using analytics::AnalyticsPayload;
using analytics::PropertiesPayload;
using Outcome = host::Task<std::expected<void, AnalyticsError>>;

void add_commands(host::CommandTable& table) {
  table.add("event_fire_and_forget", {"payload"}, [](const host::Call& call, AnalyticsPayload payload) {
    AnalyticsPluginExt(call.app).event_fire_and_forget(std::move(payload));
  });
  table.add("event", {"payload"}, [](const host::Call& call, AnalyticsPayload payload) -> Outcome {
    co_return co_await AnalyticsPluginExt(call.app).event(std::move(payload));
  });
  table.add("set_properties", {"payload"}, [](const host::Call& call, PropertiesPayload payload) -> Outcome {
    co_return co_await AnalyticsPluginExt(call.app).set_properties(std::move(payload));
  });
  table.add("set_disabled", {"disabled"}, [](const host::Call& call, bool disabled) -> Outcome {
    co_return AnalyticsPluginExt(call.app).set_disabled(disabled);
  });
  table.add("is_disabled", {}, [](const host::Call& call) -> host::Task<std::expected<bool, AnalyticsError>> {
    co_return AnalyticsPluginExt(call.app).is_disabled();
  });
  table.add("identify", {"user_id", "payload"},
            [](const host::Call& call, std::string user_id, PropertiesPayload payload) -> Outcome {
              co_return co_await AnalyticsPluginExt(call.app).identify(std::move(user_id), std::move(payload));
            });
  table.add("clear_groups", {}, [](const host::Call& call) { AnalyticsPluginExt(call.app).clear_groups(); });
}

}  // namespace

host::Plugin analytics_plugin_init(AnalyticsPluginOptions options) {
  host::Plugin plugin;
  plugin.name = "analytics";
  add_commands(plugin.commands);
  plugin.setup = [options = std::move(options)](host::AppHandle app) -> std::expected<void, host::Error> {
    auto client = analytics::AnalyticsClient::create(options.client, options.capture_client);
    auto fingerprint = options.fingerprint;
    if (!fingerprint)
      fingerprint = [identifier = app.config().identifier] { return misc_plugin::device_fingerprint(identifier); };
    app.manage_shared(std::make_shared<ManagedState>(std::move(client), std::move(fingerprint), options.wall_clock));
    // The window manager records "show_main_window" through the queue.
    app.manage(windows_plugin::ShowAnalytics{[](const host::AppHandle& app, const std::string& event) {
      AnalyticsPluginExt(app).analytics_enqueue(analytics::AnalyticsPayloadBuilder(event).build());
    }});
    return {};
  };
  return plugin;
}

}  // namespace analytics_plugin
