#pragma once
// The "analytics" plugin: seven commands "plugin:analytics|<command>" (event_fire_and_forget, event,
// set_properties, set_disabled, is_disabled, identify, clear_groups), its ManagedState, and the
// window manager's "show_main_window" through windows_plugin::ShowAnalytics.
#include "analytics-plugin/ext.hpp"
#include "analytics-plugin/state.hpp"

#include <analytics/client.hpp>
#include <host/plugin.hpp>

#include <functional>
#include <optional>
#include <string>

namespace analytics_plugin {

struct AnalyticsPluginOptions {
  // The analytics key, capture endpoint (and a test's CA file); none: no backend, nothing is sent.
  std::optional<analytics::AnalyticsClientConfig> client;
  analytics::CaptureClientFactory capture_client;  // none: the HTTP capture client
  std::function<std::string()> fingerprint;        // none: misc_plugin::device_fingerprint
  WallClock wall_clock;                            // none: the system clock
};

host::Plugin analytics_plugin_init(AnalyticsPluginOptions options = {});

}  // namespace analytics_plugin
