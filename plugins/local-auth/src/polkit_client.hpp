#pragma once
// The two polkit questions, asked over a fresh connection to the system bus (the address GIO gives
// for it, DBUS_SYSTEM_BUS_ADDRESS first) from a GLib thread of this module's own. Each answer comes
// back through `done`, on that thread.
#include <expected>
#include <functional>
#include <string>

namespace local_auth_plugin {

struct PolkitFailure {
  bool unavailable = false;  // no system bus or no authority on it
  std::string text;          // the D-Bus error's message otherwise
};
using PolkitAnswer = std::expected<bool, PolkitFailure>;

// Whether the authority lists the action (any failure: false).
void polkit_lists_action(std::function<void(bool)> done);
// Whether this process is authorized for the action, the user asked with `message`.
void polkit_check_authorization(std::string message, std::function<void(PolkitAnswer)> done);

}  // namespace local_auth_plugin
