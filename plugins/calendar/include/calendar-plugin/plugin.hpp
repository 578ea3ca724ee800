#pragma once
// The plugin "calendar": which calendar providers exist, whether the signed-in user connected Google
// or Outlook, their calendars and the events of a calendar, all through the house cloud API. Apple's
// calendar store belongs to another platform; no provider creates or opens events here.
//
// Commands: available_providers, is_provider_enabled {provider}, list_connection_ids,
// list_calendars {provider, connectionId}, list_events {provider, connectionId, filter},
// open_calendar {provider}, create_event {provider, input}; event "plugin:calendar:calendar-changed-event".
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include <host/app_handle.hpp>
#include <host/plugin.hpp>

namespace calendar_plugin {

// The plugin's managed state: where the cloud API is, asked anew for every call.
struct PluginConfig {
  std::function<std::string()> api_base_url;
};

// A config that reads libs/remote-hosts' `cloud_api_base` at every call.
PluginConfig remote_hosts_config();

// The signed-in user's token from the managed api_client::AccessTokenSource: none without a source,
// without a session or for an empty token; a source's failure as "auth error: <its text>".
std::expected<std::optional<std::string>, std::string> calendar_access_token(const host::AppHandle& app);

host::Plugin init_calendar_plugin(PluginConfig config = remote_hosts_config());

}  // namespace calendar_plugin
