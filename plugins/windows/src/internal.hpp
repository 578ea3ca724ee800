#pragma once
// What the plugin's sources share: its typed events, the overlay state, and main-thread jobs awaited
// from a task.
#include "windows-plugin/descriptions.hpp"
#include "windows-plugin/geometry.hpp"
#include "windows-plugin/plugin.hpp"

#include <async/oneshot.hpp>
#include <host/call.hpp>
#include <host/main_thread.hpp>
#include <host/event.hpp>

#include <memory>
#include <mutex>
#include <optional>

namespace windows_plugin {

// The twelve typed events, in registration order.
namespace events {
inline const host::Event<Navigate> navigate{"plugin:windows:navigate"};
inline const host::Event<WindowDestroyed> window_destroyed{"plugin:windows:window-destroyed"};
inline const host::Event<OpenTab> open_tab{"plugin:windows:open-tab"};
inline const host::Event<VisibilityEvent> visibility{"plugin:windows:visibility-event"};
inline const host::Event<WebviewHealthCheck> webview_health_check{"plugin:windows:webview-health-check"};
inline const host::Event<FloatingBarStop> floating_bar_stop{"plugin:windows:floating-bar-stop"};
inline const host::Event<FloatingBarDictationAction> floating_bar_dictation_action{
    "plugin:windows:floating-bar-dictation-action"};
inline const host::Event<FloatingBarOpenMain> floating_bar_open_main{"plugin:windows:floating-bar-open-main"};
inline const host::Event<FloatingBarOverlayState> floating_bar_overlay_state{"plugin:windows:floating-bar-overlay-state"};
inline const host::Event<FloatingBarOverlayAmplitude> floating_bar_overlay_amplitude{
    "plugin:windows:floating-bar-overlay-amplitude"};
inline const host::Event<LiveCaptionOverlayState> live_caption_overlay_state{"plugin:windows:live-caption-overlay-state"};
inline const host::Event<FloatingBarSettingsChange> floating_bar_settings_change{
    "plugin:windows:floating-bar-settings-change"};
}  // namespace events

inline constexpr const char* kFloatingBarLabel = "floating-bar";
inline constexpr const char* kLiveCaptionLabel = "live-caption";

// The overlays' cached states; placed in managed state by the plugin's set-up (its presence is the
// overlays' readiness).
struct OverlayCaches {
  OverlayCaches() = default;
  OverlayCaches(OverlayCaches&& other) noexcept
      : bar(std::move(other.bar)), bar_content(other.bar_content), bar_placed(other.bar_placed),
        caption(std::move(other.caption)) {}

  std::optional<FloatingBarState> bar_copy() const {
    std::lock_guard lock(bar_mutex);
    return bar;
  }
  std::optional<host::LogicalSize> bar_content_copy() const {
    std::lock_guard lock(bar_mutex);
    return bar_content;
  }
  std::optional<Rect> bar_placed_copy() const {
    std::lock_guard lock(bar_mutex);
    return bar_placed;
  }
  void set_bar_placed(std::optional<Rect> rect) {
    std::lock_guard lock(bar_mutex);
    bar_placed = rect;
  }

  mutable std::mutex bar_mutex;
  std::optional<FloatingBarState> bar;
  // What the bar's page last measured of its content; kept over a hide, since the page only tells a change.
  std::optional<host::LogicalSize> bar_content;
  // Where the bar was last put (logical), until its window is there (or the user drags it): the window
  // system reports a move or resize some time after it was asked for, and a fit that read the window
  // back meanwhile would place the bar from a size and a position of different moments.
  std::optional<Rect> bar_placed;
  mutable std::mutex caption_mutex;
  std::optional<LiveCaptionState> caption;
};

void visibility_event_emit(const host::AppHandle& app, const AppWindow& window, bool visible);

// Runs `job` on the main thread (at once when called there) and awaits its answer without holding a
// thread; a job dropped unrun gives MainThreadRecv.
template <class T>
async::Task<std::expected<T, WindowsPluginError>> on_main_thread(
    host::AppHandle app, std::function<std::expected<T, WindowsPluginError>()> job) {
  // Named first: GCC 12 may destroy temporaries of a co_await expression twice.
  auto awaiting = host::await_main_thread<std::expected<T, WindowsPluginError>>(std::move(app), std::move(job));
  auto answer = co_await std::move(awaiting);
  if (answer) co_return std::move(*answer);
  if (answer.error().refused) co_return std::unexpected(WindowsPluginError(std::move(*answer.error().refused)));
  co_return std::unexpected(WindowsPluginError(WindowsPluginError::MainThreadRecv{}));
}

// Window operations turned into the plugin's error.
template <class T>
std::expected<T, WindowsPluginError> framework(std::expected<T, host::Error> result) {
  if (!result) return std::unexpected(WindowsPluginError(std::move(result.error())));
  if constexpr (std::is_void_v<T>) return {};
  else return std::move(*result);
}

// The app path `current` with its path and query replaced from `path` (split at the first "?"), as
// the URL Standard's setters do; the fragment stays and `path` cannot set one.
std::expected<std::string, std::string> rewrite_app_path(std::string_view current, std::string_view path);

// A window command of window `call.window_label()` may act on `window` only where the permission
// tables' window targets say so; otherwise the bridge's refusal, "Command <addressed> not allowed by ACL".
std::expected<void, WindowsPluginError> may_act_on(const host::Call& call, const AppWindow& window);

// Builds the window of a kind (not shown, not placed).
std::expected<host::Window, WindowsPluginError> app_window_build(const AppWindow& kind, const host::AppHandle& app);

}  // namespace windows_plugin
