#pragma once
#include "updater2-plugin/plugin.hpp"

namespace updater2_plugin {

// The plugin's configuration, kept for its operations.
struct Updater2State {
  Updater2Options options;
};

async::Task<void> automatic_update_loop(host::AppHandle app);

}  // namespace updater2_plugin
