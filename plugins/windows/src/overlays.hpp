#pragma once
// The floating bar's operations (the hide operations are in plugin.hpp).
#include "windows-plugin/plugin.hpp"

namespace windows_plugin {

enum class FitMode { initial, follow_up };

std::expected<FloatingBarOverlayLayout, WindowsPluginError> fit_floating_bar(const host::AppHandle& app,
                                                                             const host::Window& window,
                                                                             const FloatingBarState* state,
                                                                             FitMode mode);
std::expected<void, WindowsPluginError> floating_bar_show(const host::AppHandle& app);
std::expected<void, WindowsPluginError> floating_bar_update(const host::AppHandle& app, FloatingBarState state);
// The size the bar's page measured of what it shows: the window is fitted to it, and the layout sent again
// when the controls' place in the window changed.
std::expected<void, WindowsPluginError> floating_bar_fit_content(const host::AppHandle& app, double width, double height);
// The bar's window moved or changed size: once it is where the bar was last put, it is read back again.
void floating_bar_reshaped(const host::AppHandle& app);
void floating_bar_update_amplitude(const host::AppHandle& app, double amplitude);
std::optional<FloatingBarState> floating_bar_current_state(const host::AppHandle& app);
std::optional<LiveCaptionState> live_caption_current_state(const host::AppHandle& app);

}  // namespace windows_plugin
