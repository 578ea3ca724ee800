#pragma once
// The "icon" plugin: the application icon's command surface (set_dock_icon, reset_dock_icon, get_icon,
// set_recording_indicator, set_notification_badge). Linux has no dock: each command checks its
// arguments and changes nothing; get_icon answers null. The "dock" plugin has no commands and a set-up
// step that does nothing.
#include <host/permissions.hpp>
#include <host/plugin.hpp>

namespace icon_plugin {

host::Plugin init_icon_plugin();
host::Plugin dock_plugin_init();

// Declares the commands' allow/deny pairs (none for get_icon) and allows all but
// set_notification_badge in every window, so the bridge refuses that one everywhere.
void grant_every_window(host::PermissionTables& tables);

}  // namespace icon_plugin
