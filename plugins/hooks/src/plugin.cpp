#include "hooks-plugin/plugin.hpp"

#include "hooks-plugin/types.hpp"

#include <host/call.hpp>
#include <settings-plugin/plugin.hpp>

namespace hooks_plugin {

async::Task<std::expected<hooks::HooksConfig, hooks::HooksError>> load_hooks_config(host::AppHandle app) {
  auto document = co_await settings_plugin::load(std::move(app));
  if (!document) co_return std::unexpected(hooks::HooksError::load_failed(document.error().to_string()));
  co_return hooks::hooks_config_from_document(*document);
}

async::Task<std::expected<std::vector<hooks::HookResult>, hooks::HooksError>> run_hooks_for_event(
    host::AppHandle app, hooks::HookEvent event, hooks::RunnerEnvironment environment) {
  auto config = co_await load_hooks_config(std::move(app));
  if (!config) co_return std::unexpected(config.error());
  co_return co_await hooks::run_hooks(std::move(*config), std::move(event), std::move(environment));
}

host::Plugin init_hooks_plugin() {
  host::Plugin plugin;
  plugin.name = "hooks";
  plugin.commands.type<hooks::HooksConfig>().add(
      "run_event_hooks", {"event"},
      [](const host::Call& call,
         hooks::HookEvent event) -> host::Task<std::expected<std::vector<hooks::HookResult>, hooks::HooksError>> {
        host::AppHandle app = call.app;
        co_return co_await run_hooks_for_event(std::move(app), std::move(event));
      },
      "Runs the hooks settings.json lists for the event and answers with their results, in order.");
  plugin.setup = [](host::AppHandle) -> std::expected<void, host::Error> { return {}; };
  return plugin;
}

}  // namespace hooks_plugin
