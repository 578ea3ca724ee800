#pragma once
// The "hooks" plugin: one command, run_event_hooks {event}, which loads the hooks member of
// settings.json afresh (through the settings plugin), runs the event's hooks and answers with their
// results in configuration order, or with the text of a HooksError. No state, no events, nothing logged.
#include <async/core.hpp>
#include <hooks/config.hpp>
#include <hooks/event.hpp>
#include <hooks/runner.hpp>
#include <host/app_handle.hpp>
#include <host/plugin.hpp>

#include <expected>
#include <vector>

namespace hooks_plugin {

host::Plugin init_hooks_plugin();

// The configuration of the settings document as it is now.
async::Task<std::expected<hooks::HooksConfig, hooks::HooksError>> load_hooks_config(host::AppHandle app);

// What run_event_hooks does, for back-end callers: load, then run.
async::Task<std::expected<std::vector<hooks::HookResult>, hooks::HooksError>> run_hooks_for_event(
    host::AppHandle app, hooks::HookEvent event, hooks::RunnerEnvironment environment = hooks::RunnerEnvironment::current());

}  // namespace hooks_plugin
