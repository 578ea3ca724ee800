#pragma once
// The window manager's record of whether the application shows in the dock (the task bar): managed
// state, true until the settings or the user say otherwise.
#include <atomic>

namespace windows_plugin {

struct ShowAppInDock {
  std::atomic<bool> value{true};

  ShowAppInDock() = default;
  explicit ShowAppInDock(bool shown) : value(shown) {}
  // Managed state is moved in once; the flag itself is only ever read and exchanged.
  ShowAppInDock(ShowAppInDock&& other) noexcept : value(other.value.load()) {}
};

}  // namespace windows_plugin
