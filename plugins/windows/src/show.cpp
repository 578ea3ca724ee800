// Building and showing the main, composer and note windows.
#include "internal.hpp"
#include "show.hpp"
#include "windows-plugin/geometry.hpp"

#include <base/log.hpp>
#include <host/stock.hpp>
#include <host/window_backend.hpp>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

namespace windows_plugin {

namespace {

// Note placement is computed one window at a time across the process.
std::mutex note_placement_lock;

void record_show_main(const host::AppHandle& app) {
  if (auto analytics = app.try_state<ShowAnalytics>(); analytics && analytics->enqueue)
    analytics->enqueue(app, "show_main_window");
}

enum class Existing { shown, missing };

std::expected<Existing, WindowsPluginError> show_existing(const host::AppHandle& app, const AppWindow& kind) {
  auto window = app.window(app_window_label(kind));
  if (!window) return Existing::missing;
  recenter_main_window(kind, app, *window);
  if (auto shown = framework(window->show()); !shown) return std::unexpected(shown.error());
  if (auto focused = framework(window->focus()); !focused) return std::unexpected(focused.error());
  return Existing::shown;
}

std::expected<void, WindowsPluginError> note_window_cascade(const host::AppHandle& app, const AppWindow& kind,
                                                            const host::Window& window) {
  if (!kind.is_note()) return {};
  std::lock_guard placement(note_placement_lock);
  std::optional<host::Monitor> monitor;
  if (auto current = window.current_monitor(); current && *current) monitor = *current;
  if (!monitor) {
    auto primary = app.primary_monitor();
    if (!primary || !*primary) return {};
    monitor = **primary;
  }
  auto ws = framework(window.scale_factor());
  if (!ws) return std::unexpected(ws.error());
  auto outer = framework(window.outer_size());
  if (!outer) return std::unexpected(outer.error());

  auto labels = app.window_labels();
  if (std::ranges::find(labels, window.label()) == labels.end()) labels.push_back(window.label());
  std::ranges::sort(labels);
  const auto index = static_cast<std::size_t>(std::ranges::find(labels, window.label()) - labels.begin());

  std::vector<host::LogicalPosition> occupied;
  for (const auto& label : labels) {
    if (label == window.label()) continue;
    auto other = app.window(label);
    if (!other) continue;
    auto position = other->outer_position();
    if (!position) continue;
    const double scale = other->scale_factor().value_or(*ws);
    occupied.push_back({position->x / scale, position->y / scale});
  }
  const auto chosen = cascade_position(*monitor, {outer->width / *ws, outer->height / *ws}, index, occupied);
  return framework(window.set_logical_position(chosen));
}

std::expected<void, WindowsPluginError> present_new(const host::AppHandle& app, const AppWindow& kind,
                                                    const host::Window& window) {
  using namespace host::stock::state_flags;
  host::stock::restore_window_state(app, window.label(), kind.is_main() ? size | position | maximized : size);
  if (auto placed = note_window_cascade(app, kind, window); !placed) return placed;
  recenter_main_window(kind, app, window);
  if (auto shown = framework(window.show()); !shown) return shown;
  return framework(window.focus());
}

}  // namespace

void visibility_event_emit(const host::AppHandle& app, const AppWindow& window, bool visible) {
  app.emit(events::visibility, VisibilityEvent{window, visible});
}

std::expected<host::Window, WindowsPluginError> app_window_build(const AppWindow& kind, const host::AppHandle& app) {
  const auto& product = app.config().product_name;
  host::WindowOptions options{.label = app_window_label(kind),
                              .url = app_window_route(kind),
                              .title = product.empty() ? app_window_title(kind) : product};
  auto& a = options.attributes;
  a.drag_drop = false;
  // The main window keeps the desktop's own title bar on Linux: an undecorated one could not be
  // moved, resized or snapped there.
  a.decorations = true;
  if (kind.is_main()) {
    a.min_size = host::Size{500, 500};
    options.size = {910, 600};
  } else if (kind.is_composer()) {
    a.resizable = a.minimizable = a.maximizable = false;
  } else {
    a.min_size = host::Size{420, 500};
    options.size = {720, 820};
  }
  auto window = framework(app.create_window(options));
  if (!window) return window;
  if (kind.is_composer())
    if (auto sized = framework(window->set_logical_size({720, 204})); !sized) return std::unexpected(sized.error());
  if (auto decorated = framework(window->set_decorations(true)); !decorated) return std::unexpected(decorated.error());
  return window;
}

std::expected<host::Window, WindowsPluginError> composer_window_show(const host::AppHandle& app) {
  auto window = app.window("composer");
  if (!window) return std::unexpected(WindowsPluginError(WindowsPluginError::WindowNotFound{"composer"}));
  std::optional<host::Monitor> monitor;
  if (auto cursor = app.cursor_position())
    if (auto at = app.monitor_from_point(*cursor); at && *at) monitor = **at;
  if (!monitor)
    if (auto current = window->current_monitor(); current && *current) monitor = **current;
  if (!monitor)
    if (auto primary = app.primary_monitor(); primary && *primary) monitor = **primary;
  if (!monitor) return std::unexpected(WindowsPluginError(WindowsPluginError::MonitorNotFound{}));
  if (auto moved = framework(window->set_logical_position(composer_position(*monitor))); !moved)
    return std::unexpected(moved.error());
  if (auto shown = framework(window->show()); !shown) return std::unexpected(shown.error());
  if (auto focused = framework(window->focus()); !focused) return std::unexpected(focused.error());
  return *window;
}

void recenter_main_window(const AppWindow& kind, const host::AppHandle& app, const host::Window& window) {
  if (!kind.is_main()) return;
  auto position = window.outer_position();
  auto size = window.outer_size();
  auto scale = window.scale_factor();
  auto monitors = app.monitors();
  if (!position || !size || !scale || !monitors) return;
  auto primary = app.primary_monitor();
  auto target = recentred_position(*position, *size, *scale, *monitors, primary ? *primary : std::nullopt);
  if (!target) return;
  if (auto moved = window.set_position(*target); moved)
    base::log::info("windows", "window_recentered", {});
  else
    base::log::warn("windows", "window_recenter_failed", {{"error", moved.error().to_string()}});
}

async::Task<std::expected<void, WindowsPluginError>> window_show(host::AppHandle app, AppWindow kind) {
  if (kind.is_main()) record_show_main(app);
  if (kind.is_composer()) {
    auto shown = composer_window_show(app);
    if (!shown) co_return std::unexpected(shown.error());
    visibility_event_emit(app, kind, true);
    co_return std::expected<void, WindowsPluginError>{};
  }
  auto existing = show_existing(app, kind);
  if (!existing) co_return std::unexpected(existing.error());
  if (*existing == Existing::missing) {
    const auto label = app_window_label(kind);
    auto waiters = app.try_state<WindowReadyWaiters>();
    std::optional<WindowReadyWaiters::Registration> waiter;
    if (waiters) waiter.emplace(waiters->register_waiter(label));
    auto window = app_window_build(kind, app);
    if (!window) {
      if (waiter) waiters->cancel(label, waiter->id);
      co_return std::unexpected(window.error());
    }
    if (waiter) {
      // Signal, a dropped sender and the time limit all end the wait alike.
      auto ready = waiter->ready.recv();
      (void)co_await async::timeout(kReadyWaitLimit, std::move(ready));
      const auto id = waiter->id;
      waiter.reset();
      waiters->cancel(label, id);
    }
    if (auto presented = present_new(app, kind, *window); !presented) co_return std::unexpected(presented.error());
  }
  visibility_event_emit(app, kind, true);
  co_return std::expected<void, WindowsPluginError>{};
}

std::expected<bool, WindowsPluginError> app_window_show_existing(const host::AppHandle& app, const AppWindow& kind) {
  if (!app.window(app_window_label(kind))) return false;
  if (kind.is_main()) record_show_main(app);
  auto existing = show_existing(app, kind);
  if (!existing) return std::unexpected(existing.error());
  // Gone since the look-up above: nothing to show.
  if (*existing == Existing::missing) return false;
  visibility_event_emit(app, kind, true);
  return true;
}

std::expected<host::Window, WindowsPluginError> app_window_show(const host::AppHandle& app, const AppWindow& kind) {
  if (kind.is_main()) record_show_main(app);
  if (kind.is_composer()) {
    auto shown = composer_window_show(app);
    if (shown) visibility_event_emit(app, kind, true);
    return shown;
  }
  auto existing = show_existing(app, kind);
  if (!existing) return std::unexpected(existing.error());
  if (*existing == Existing::missing) {
    auto window = app_window_build(kind, app);
    if (!window) return window;
    // Window requests reach the main loop in order, so the new window is there before it is shown; a
    // caller on the main thread (the tray) must not stall the loop for the settle delay.
    if (!app.backend().on_main_thread()) std::this_thread::sleep_for(kSettleDelay);
    if (auto presented = present_new(app, kind, *window); !presented) return std::unexpected(presented.error());
  }
  visibility_event_emit(app, kind, true);
  auto window = app.window(app_window_label(kind));
  if (!window) return std::unexpected(WindowsPluginError(WindowsPluginError::WindowNotFound{app_window_label(kind)}));
  return *window;
}

}  // namespace windows_plugin
