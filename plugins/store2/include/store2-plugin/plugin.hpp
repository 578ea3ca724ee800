#pragma once
// The "store2" plugin: the typed value store's commands (save, get_str, set_str, get_bool, set_bool,
// get_number, set_number), the secure store's (get_secret, set_secret, delete_secret) and the
// repair_keychain_access stub. Its set-up registers Store2State and moves a store.json left in the
// per-application data folder to the global base directory; register it before every plugin that
// uses the store.
#include "store2-plugin/store_error.hpp"

#include <host/plugin.hpp>

#include <expected>
#include <string>

namespace store2_plugin {

host::Plugin store2_plugin_init();

// Registers Store2State and moves an old store.json into place, once per application: the plugin's
// set-up does it, and so does the set-up of a plugin registered before it that reads the store
// while it is set up (the sign-in store's move of earlier versions' data).
void prepare_store2(const host::AppHandle& app);

// Moves <data home>/<identifier>/store.json to the global base directory unless a store.json is
// there already.
std::expected<void, Store2Error> relocate_store_file(const std::string& identifier);

}  // namespace store2_plugin
