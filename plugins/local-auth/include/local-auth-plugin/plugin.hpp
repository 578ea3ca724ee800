#pragma once
// The "local-auth" plugin: the front end asks the user to confirm who they are before it opens the
// app or a locked note. polkit stands in for the platform's user-consent verifier:
// - `available`: true when the polkit authority answers on the system bus and lists the action
//   "ai.theosme.brevanto.authenticate" (apps/desktop/resources ships its policy, auth_self);
//   false with no system bus, no authority or no such action.
// - `authenticate {reason}`: the reason trimmed of Unicode White_Space ("authentication reason must
//   not be empty", at most 1,000 bytes: "authentication reason is too long", both before any D-Bus
//   call), then CheckAuthorization for this process with AllowUserInteraction and the detail
//   "polkit.message" = the reason. Authorized: true; refused or dismissed: false; no system bus or
//   authority: "device authentication is not available"; another D-Bus failure: its text.
// The calls are asynchronous GDBus calls on a GLib thread of the plugin's own: no runtime or pool
// thread waits while the dialog is open, and calls do not wait for one another.
#include <host/permissions.hpp>
#include <host/plugin.hpp>

#include <string_view>

namespace local_auth_plugin {

inline constexpr std::string_view kAuthenticateAction = "ai.theosme.brevanto.authenticate";
inline constexpr std::size_t kMaxReasonBytes = 1000;

host::Plugin local_auth_plugin_init();

// Declares the commands' permission pairs and grants them to the main window and the note windows.
void grant_windows(host::PermissionTables& tables);

}  // namespace local_auth_plugin
