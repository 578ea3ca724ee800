#pragma once
// The show paths shared by the commands and the back-end entry.
#include "windows-plugin/plugin.hpp"

#include <async/clock.hpp>

#include <chrono>

namespace windows_plugin {

inline constexpr auto kReadyWaitLimit = std::chrono::seconds(2);
inline constexpr auto kSettleDelay = std::chrono::milliseconds(100);

std::expected<host::Window, WindowsPluginError> composer_window_show(const host::AppHandle& app);
async::Task<std::expected<void, WindowsPluginError>> window_show(host::AppHandle app, AppWindow kind);

}  // namespace windows_plugin
