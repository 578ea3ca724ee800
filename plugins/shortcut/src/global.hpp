#pragma once
// The bodies of configure and set_active; both hold the state's lock across their service calls.
#include "shortcut-plugin/plugin.hpp"

#include <async/core.hpp>

namespace shortcut_plugin {

async::Task<std::expected<void, std::string>> configure(host::AppHandle app, ServiceLookup lookup,
                                                        GlobalState state, std::optional<std::string> text);
async::Task<std::expected<void, std::string>> set_active(host::AppHandle app, ServiceLookup lookup,
                                                         GlobalState state, bool active);

}  // namespace shortcut_plugin
