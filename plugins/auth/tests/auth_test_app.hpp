#pragma once
// The auth plugin with the typed value store in a test application, its key in a FlakyBackend.
#include "flaky_backend.hpp"

#include <auth-plugin/plugin.hpp>
#include <store2-plugin/plugin.hpp>

#include <plugin_test_app.hpp>

namespace auth_testing {

inline const std::string kIdentifier = "ai.theosme.brevanto.stable";

struct AuthApp {
  explicit AuthApp(FlakyKeys& keys)
      : plugin(auth_plugin::auth_plugin_init({.key_slot = &keys.slot})),
        app({plugin, store2_plugin::store2_plugin_init()}) {}
  host::Plugin plugin;
  plugin_testing::PluginTestApp app;
  nlohmann::json call(const std::string& command, nlohmann::json args = nlohmann::json::object()) {
    return app.call(plugin, command, std::move(args));
  }
};

}  // namespace auth_testing
