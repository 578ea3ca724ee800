// The plugin's build and set-up, and the bounds state.
#include "commands.hpp"

#include <host/permissions.hpp>

namespace overlay_plugin {

async::Task<void> FakeWindowBounds::set(std::string label, std::string name, OverlayBound bounds) const {
  auto guard = co_await state_->lock.write();
  state_->windows[std::move(label)][std::move(name)] = bounds;
}

async::Task<void> FakeWindowBounds::remove(std::string label, std::string name) const {
  auto guard = co_await state_->lock.write();
  auto window = state_->windows.find(label);
  if (window == state_->windows.end()) co_return;
  window->second.erase(name);
  if (window->second.empty()) state_->windows.erase(window);
}

async::Task<BoundsByWindow> FakeWindowBounds::snapshot() const {
  auto guard = co_await state_->lock.read();
  co_return state_->windows;
}

host::Plugin overlay_plugin_init() {
  host::Plugin plugin;
  plugin.name = "overlay";
  plugin.commands = commands();
  plugin.setup = [](host::AppHandle app) -> std::expected<void, host::Error> {
    app.manage(FakeWindowBounds{});
    return {};
  };
  return plugin;
}

void grant_every_window(host::PermissionTables& tables) {
  host::grant_commands(tables, "overlay", commands().names(), "*");
}

}  // namespace overlay_plugin
