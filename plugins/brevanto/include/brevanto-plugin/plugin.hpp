#pragma once
// The team plugin "brevanto": its 17 commands "plugin:brevanto|<command>", the uploader's shared
// state (`brevanto_upload::UploadWorker`) and the `Inbox` in managed state, and four background
// tasks started by its set-up: the upload loop, the backlog notice (hourly), the invite poll and the
// clock probe. The vault base comes from the settings plugin's start-up snapshot; the team backend's
// default base from the remote hosts table (`team_api_base`).
#include "brevanto-plugin/inbox.hpp"

#include <brevanto-upload/config.hpp>
#include <brevanto-upload/unix_time.hpp>
#include <host/app_handle.hpp>
#include <host/permissions.hpp>
#include <host/plugin.hpp>

#include <functional>
#include <optional>
#include <string>

namespace brevanto_plugin {

struct BrevantoPluginOptions {
  // Where the device token is kept; none: the secure store's native-only account "brevanto:device_token".
  std::function<brevanto_upload::DeviceTokenStore(const host::AppHandle&)> tokens;
  std::optional<std::string> default_api_base;  // none: remote_hosts' team_api_base
  std::function<brevanto_upload::SystemTime()> wall_clock;  // none: the system clock
};

host::Plugin init_brevanto_plugin(BrevantoPluginOptions options = {});

// The window "main" may call every command.
void grant_brevanto_commands(host::PermissionTables& tables);

}  // namespace brevanto_plugin
