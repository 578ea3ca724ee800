// The plugin's build, set-up and command table, and the start-up of the global-shortcut service.
#include "global.hpp"

#include <base/log.hpp>
#include <host/call.hpp>
#include <host/command_table.hpp>
#include <host/permissions.hpp>

namespace shortcut_plugin {

namespace {

using Outcome = std::expected<void, std::string>;

// libs/host's service behind the plugin's seam.
class ManagedService final : public ShortcutService {
 public:
  explicit ManagedService(std::shared_ptr<host::stock::GlobalShortcuts> service) : service_(std::move(service)) {}
  std::expected<void, host::Error> register_shortcut(const Shortcut& shortcut,
                                                     host::stock::GlobalShortcuts::Handler handler) override {
    auto registered = service_->register_shortcut(shortcut, std::move(handler));
    log_outcome("register", shortcut, registered);
    return registered;
  }
  std::expected<void, host::Error> unregister_shortcut(const Shortcut& shortcut) override {
    auto removed = service_->unregister_shortcut(shortcut);
    log_outcome("unregister", shortcut, removed);
    return removed;
  }

 private:
  // Only the outcome of a registration is logged, never a key event.
  static void log_outcome(std::string_view action, const Shortcut& shortcut,
                          const std::expected<void, host::Error>& outcome) {
    const auto combination = host::stock::to_string(shortcut);
    if (outcome)
      base::log::debug("shortcut_plugin", "global shortcut " + std::string(action) + "ed",
                       {{"action", std::string(action)}, {"shortcut", combination}});
    else
      base::log::warn("shortcut_plugin", "global shortcut " + std::string(action) + " failed",
                      {{"action", std::string(action)}, {"shortcut", combination}, {"error", outcome.error().to_string()}});
  }

  std::shared_ptr<host::stock::GlobalShortcuts> service_;
};

}  // namespace

std::shared_ptr<ShortcutService> managed_service(const host::AppHandle& app) {
  auto service = app.try_state<host::stock::GlobalShortcuts>();
  if (!service) return nullptr;
  return std::make_shared<ManagedService>(std::move(service));
}

host::Plugin shortcut_plugin_init(ServiceLookup lookup) {
  host::Plugin plugin;
  plugin.name = "shortcut";
  plugin.commands.event(shortcut_event)
      .add("register_hotkey", {"hotkey", "options"},
           [](const host::Call&, HotKey, Options) -> host::Task<Outcome> {
             co_return std::unexpected(std::string("not supported on this platform"));
           })
      .add("unregister_hotkey", {}, [](const host::Call&) -> host::Task<Outcome> { co_return Outcome{}; })
      .add("configure", {"shortcut"},
           [lookup](const host::Call& call, std::optional<std::string> shortcut) -> host::Task<Outcome> {
             return configure(call.app, lookup, call.app.state<GlobalState>(), std::move(shortcut));
           })
      .add("validate", {"shortcut"},
           [lookup](const host::Call& call, std::string shortcut) -> Outcome {
             return validate_dictation_shortcut(shortcut, lookup(call.app) != nullptr);
           })
      .add("set_active", {"active"}, [lookup](const host::Call& call, bool active) -> host::Task<Outcome> {
        return set_active(call.app, lookup, call.app.state<GlobalState>(), active);
      });
  plugin.setup = [](host::AppHandle app) -> std::expected<void, host::Error> {
    app.manage(HotkeyHandler{});
    app.manage(GlobalState{});
    return {};
  };
  return plugin;
}

void grant_every_window(host::PermissionTables& tables) {
  host::grant_commands(tables, "shortcut", shortcut_plugin_init().commands.names(), "*");
}

void setup_global_shortcuts(const host::AppHandle& app) {
  auto plugin = host::stock::global_shortcut_plugin();
  auto added = plugin ? app.add_plugin(std::move(*plugin)) : std::unexpected(plugin.error());
  if (!added)
    base::log::warn("shortcut_plugin", "Global shortcuts are unavailable",
                    {{"message", "Global shortcuts are unavailable"}, {"error", added.error().to_string()}});
}

}  // namespace shortcut_plugin
