#pragma once
// The frame and width commands' operations.
#include "windows-plugin/plugin.hpp"

namespace windows_plugin {

using VoidResult = std::expected<void, WindowsPluginError>;

async::Task<VoidResult> apply_window_frame(host::AppHandle app, AppWindow kind, WindowFrame target);
async::Task<VoidResult> window_save_frame(host::AppHandle app, AppWindow kind);
async::Task<VoidResult> window_set_frame_animated(host::AppHandle app, AppWindow kind, Anchor anchor, double width,
                                                  double height);
async::Task<VoidResult> window_restore_frame_animated(host::AppHandle app, AppWindow kind);
VoidResult window_expand_width(const host::AppHandle& app, const std::string& label, std::uint32_t expansion,
                               std::optional<std::uint32_t> max_current_width, bool check_monitor_space,
                               bool expand_left, bool restore_on_close);
VoidResult window_restore_width(const host::AppHandle& app, const std::string& label);

}  // namespace windows_plugin
