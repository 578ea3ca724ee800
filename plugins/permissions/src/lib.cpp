// The plugin's command table and set-up.
#include "permissions-plugin/plugin.hpp"

#include "probes.hpp"

#include <host/call.hpp>
#include <host/command_table.hpp>
#include <host/permissions.hpp>

namespace permissions_plugin {

namespace {

template <class T>
using Answer = std::expected<T, PermissionsError>;

host::CommandTable commands() {
  host::CommandTable table;
  table
      .add("open_permission", {"permission"},
           [](const host::Call& call, Permission permission) -> host::Task<Answer<void>> {
             const PermissionsExt ext(call.app);  // named: it must outlive the await
             co_return co_await ext.open(permission);
           })
      .add("check_permission", {"permission"},
           [](const host::Call& call, Permission permission) -> host::Task<Answer<PermissionStatus>> {
             const PermissionsExt ext(call.app);  // named: it must outlive the await
             co_return co_await ext.check(permission);
           })
      .add("request_permission", {"permission"},
           [](const host::Call& call, Permission permission) -> host::Task<Answer<void>> {
             const PermissionsExt ext(call.app);  // named: it must outlive the await
             co_return co_await ext.request(permission);
           })
      .add("reset_permission", {"permission"},
           [](const host::Call& call, Permission permission) -> host::Task<Answer<void>> {
             const PermissionsExt ext(call.app);  // named: it must outlive the await
             co_return co_await ext.reset(permission);
           })
      .add("permission_guidance", {"permission"},
           [](const host::Call&, Permission permission) -> host::Task<Answer<PermissionGuidance>> {
             co_return permission_guidance(permission);
           })
      .add("close_permission_assistant", {}, [](const host::Call&) -> host::Task<Answer<void>> { co_return Answer<void>{}; });
  return table;
}

}  // namespace

host::Plugin init_permissions_plugin() {
  host::Plugin plugin;
  plugin.name = "permissions";
  plugin.commands = commands();
  plugin.setup = [](host::AppHandle app) -> std::expected<void, host::Error> {
    app.manage(ProbeQueue{});
    return {};
  };
  return plugin;
}

void grant_every_window(host::PermissionTables& tables) {
  host::grant_commands(tables, "permissions", commands().names(), "*");
}

async::Task<void> reset_for_onboarding(host::AppHandle app, PermissionReset reset) {
  const PermissionsExt ext(std::move(app));
  for (auto permission : kOnboardingResets) {
    if (reset)
      co_await reset(permission);
    else
      (void)co_await ext.reset(permission);
  }
}

}  // namespace permissions_plugin
