#pragma once
// The settings plugin's managed state: the global base directory fixed at start-up (the vault base
// and the home of settings.json for the whole run) and the lock that orders loads (shared) and
// saves (exclusive) of settings.json inside the process.
#include <async/rw_lock.hpp>

#include <filesystem>
#include <memory>

namespace settings_plugin {

struct StartupSnapshot {
  std::filesystem::path base;
  std::shared_ptr<async::RwLock> lock = std::make_shared<async::RwLock>();
};

}  // namespace settings_plugin
