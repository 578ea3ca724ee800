#pragma once
// The "permissions" plugin: check_permission, request_permission, reset_permission, open_permission,
// permission_guidance and close_permission_assistant, over PermissionsExt (ext.hpp).
#include "permissions-plugin/ext.hpp"

#include <host/permissions.hpp>
#include <host/plugin.hpp>

#include <array>
#include <functional>

namespace permissions_plugin {

host::Plugin init_permissions_plugin();

// Declares the six commands' allow/deny pairs and allows them in every window.
void grant_every_window(host::PermissionTables& tables);

// What a start-over of onboarding resets, in this order.
inline constexpr std::array<Permission, 6> kOnboardingResets = {
    Permission::microphone, Permission::system_audio, Permission::screen_recording,
    Permission::accessibility, Permission::calendar, Permission::reminders};

// One permission's reset as the onboarding start-over runs it.
using PermissionReset = std::function<async::Task<void>(Permission)>;

// Resets kOnboardingResets one after another through `reset` (PermissionsExt::reset when empty),
// ignoring the outcomes.
async::Task<void> reset_for_onboarding(host::AppHandle app, PermissionReset reset = {});

}  // namespace permissions_plugin
