#pragma once
// The "shortcut" plugin: the user's system-wide push-to-talk dictation shortcut and, while a dictation
// runs, Escape shortcuts that cancel it, all registered with libs/host's global-shortcut service. Key
// events reach every window as "plugin:shortcut:shortcut-event" (events.hpp).
//
// Commands: register_hotkey / unregister_hotkey (the native hotkey path: refused / nothing on Linux),
// configure (set or clear the dictation shortcut), validate (check a shortcut text), set_active (arm
// or disarm the Escape shortcuts).
#include "shortcut-plugin/events.hpp"

#include <async/mutex.hpp>
#include <host/app_handle.hpp>
#include <host/error.hpp>
#include <host/global_shortcut.hpp>
#include <host/permissions.hpp>
#include <host/plugin.hpp>

#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shortcut_plugin {

using host::stock::Shortcut;

inline constexpr std::string_view kUnavailable = "Global shortcuts are unavailable in this desktop session.";

// What the plugin uses of the global-shortcut service: a seam for tests.
class ShortcutService {
 public:
  virtual ~ShortcutService() = default;
  virtual std::expected<void, host::Error> register_shortcut(const Shortcut& shortcut,
                                                             host::stock::GlobalShortcuts::Handler handler) = 0;
  virtual std::expected<void, host::Error> unregister_shortcut(const Shortcut& shortcut) = 0;
};

// Looked up at each use; null when the service is unavailable. The default finds libs/host's
// GlobalShortcuts in managed state.
using ServiceLookup = std::function<std::shared_ptr<ShortcutService>(const host::AppHandle&)>;
std::shared_ptr<ShortcutService> managed_service(const host::AppHandle& app);

// The plugin's managed state. `dictation_active` is shared with every cancel handler and written only
// under `lock`, which also guards the two registrations lists.
struct GlobalState {
  struct Guarded {
    async::Mutex lock;
    std::vector<Shortcut> cancel_shortcuts;  // registered with a cancel handler, no two equal
    std::optional<Shortcut> current_shortcut;  // registered with the dictation handler
  };
  std::shared_ptr<std::atomic<bool>> dictation_active = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<Guarded> guarded = std::make_shared<Guarded>();
};

// The native hotkey handler; Linux has none, so it holds nothing.
struct HotkeyHandler {};

// The dictation shortcut rules: the service's parse, then at least one modifier, then not Escape.
std::expected<Shortcut, std::string> parse_dictation_shortcut(std::string_view text);
// The rules, then the service's availability. Registers nothing.
std::expected<void, std::string> validate_dictation_shortcut(std::string_view text, bool service_available);

host::Plugin shortcut_plugin_init(ServiceLookup lookup = managed_service);

// Declares the five commands' allow/deny pairs and allows them in every window.
void grant_every_window(host::PermissionTables& tables);

// Adds libs/host's global-shortcut service to the running application; where it cannot exist (no X11
// display, a Wayland session) logs the warning "Global shortcuts are unavailable" with `error`.
void setup_global_shortcuts(const host::AppHandle& app);

}  // namespace shortcut_plugin
