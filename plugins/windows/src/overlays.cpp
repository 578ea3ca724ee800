// The floating bar overlay and what remains of the live caption overlay.
#include "internal.hpp"
#include "overlays.hpp"
#include "windows-plugin/geometry.hpp"

#include <base/log.hpp>

#include <algorithm>
#include <cmath>

namespace windows_plugin {

namespace {

WindowsPluginError not_ready() {
  return WindowsPluginError(WindowsPluginError::Panel{"floating bar app handle is not ready"});
}

void exclude_from_capture(const host::Window& window) {
  if (auto protectedd = window.set_content_protected(true); !protectedd)
    base::log::debug("windows", "failed to exclude overlay from screen capture",
                     {{"error", protectedd.error().to_string()}, {"label", window.label()}});
}

std::expected<host::Window, WindowsPluginError> build_floating_bar(const host::AppHandle& app) {
  // Titled like every other window: the product name, else the fallback.
  const auto& product = app.config().product_name;
  host::WindowOptions options{.label = kFloatingBarLabel, .url = "/app/floating-bar",
                              .title = product.empty() ? std::string("Brevanto") : product, .size = {84, 67},
                              .visible = false};
  auto& a = options.attributes;
  a.resizable = a.minimizable = a.maximizable = a.closable = false;
  a.decorations = a.shadow = false;
  a.transparent = true;
  a.always_on_top = true;
  a.focus_on_create = false;
  a.skip_taskbar = true;
  a.content_protected = true;
  a.drag_drop = false;
  auto window = framework(app.create_window(options));
  if (window) exclude_from_capture(*window);
  return window;
}

std::optional<host::Monitor> monitor_of(const host::Window& window) {
  if (auto current = window.current_monitor(); current && *current) return **current;
  return std::nullopt;
}

}  // namespace

std::expected<FloatingBarOverlayLayout, WindowsPluginError> fit_floating_bar(const host::AppHandle& app,
                                                                             const host::Window& window,
                                                                             const FloatingBarState* state,
                                                                             FitMode mode) {
  const bool dictating = state && state->dictation;
  const bool expanded = floating_bar_expanded(state);
  if (auto focusable = framework(window.set_focusable(!dictating)); !focusable) return std::unexpected(focusable.error());
  auto& caches = app.state<OverlayCaches>();
  const auto target = floating_bar_size(state, caches.bar_content_copy());
  auto info = framework(window.info());
  if (!info) return std::unexpected(info.error());
  const double s = info->scale_factor;
  const auto placed = caches.bar_placed_copy();
  const double cur_w = placed ? placed->width : info->outer_size.width / s;
  const double cur_h = placed ? placed->height : info->outer_size.height / s;
  const double cur_x = placed ? placed->x : info->position.x / s, cur_y = placed ? placed->y : info->position.y / s;

  const auto cached = caches.bar_copy();
  double cx = cur_w / 2;
  bool up = true;
  if (cached && cached->layout) {
    cx = cached->layout->controls_center_x;
    up = cached->layout->expands_upward;
  }

  if (mode == FitMode::initial) {
    std::optional<host::Monitor> monitor;
    if (cached && cached->dictation)
      if (auto cursor = app.cursor_position())
        if (auto at = app.monitor_from_point(*cursor); at && *at) monitor = **at;
    if (!monitor) monitor = monitor_of(window);
    if (!monitor)
      if (auto primary = app.primary_monitor(); primary && *primary) monitor = **primary;
    if (!monitor) return std::unexpected(WindowsPluginError(WindowsPluginError::MonitorNotFound{}));
    const auto area = logical_work_area(*monitor);
    if (auto sized = framework(window.set_logical_size(target)); !sized) return std::unexpected(sized.error());
    const host::LogicalPosition place{area.x + (area.width - target.width) / 2,
                                      area.y + area.height - target.height - kBarBottomGap};
    if (auto moved = framework(window.set_logical_position(place)); !moved) return std::unexpected(moved.error());
    caches.set_bar_placed(Rect{place.x, place.y, target.width, target.height});
    return FloatingBarOverlayLayout{target.width / 2, true};
  }

  const double ax = cur_x + cx;
  const double ay = cur_y + (up ? cur_h - kBarControlsFromBottom : kBarControlsFromTop);
  std::optional<host::Monitor> monitor;
  auto current = framework(window.current_monitor());
  if (!current) return std::unexpected(current.error());
  if (*current) monitor = **current;
  if (!monitor) {
    auto primary = framework(app.primary_monitor());
    if (!primary) return std::unexpected(primary.error());
    if (*primary) monitor = **primary;
  }
  if (!monitor) return std::unexpected(WindowsPluginError(WindowsPluginError::MonitorNotFound{}));
  const auto area = logical_work_area(*monitor);
  if (expanded && !(cached && floating_bar_expanded(&*cached))) up = (ay - area.y) > (area.y + area.height - ay);
  const auto rect = clamp_floating_bar(ax, ay, target.width, target.height, area, up);
  if (std::abs(rect.width - cur_w) >= 0.5 || std::abs(rect.height - cur_h) >= 0.5)
    if (auto sized = framework(window.set_logical_size({rect.width, rect.height})); !sized)
      return std::unexpected(sized.error());
  if (std::abs(rect.x - cur_x) >= 0.5 || std::abs(rect.y - cur_y) >= 0.5)
    if (auto moved = framework(window.set_logical_position({rect.x, rect.y})); !moved)
      return std::unexpected(moved.error());
  caches.set_bar_placed(rect);
  return FloatingBarOverlayLayout{ax - rect.x, up};
}

namespace {

std::expected<void, WindowsPluginError> store_and_publish(const host::AppHandle& app, FloatingBarState state) {
  auto caches = app.try_state<OverlayCaches>();
  if (!caches) return std::unexpected(not_ready());
  {
    std::lock_guard lock(caches->bar_mutex);
    caches->bar = state;
  }
  app.emit(events::floating_bar_overlay_state, FloatingBarOverlayState{std::move(state)});
  return {};
}

}  // namespace

std::expected<void, WindowsPluginError> floating_bar_show(const host::AppHandle& app) {
  if (!app.try_state<OverlayCaches>()) return std::unexpected(not_ready());
  auto window = app.window(kFloatingBarLabel);
  if (!window) {
    auto built = build_floating_bar(app);
    if (!built) return std::unexpected(built.error());
    window = *built;
  }
  auto cached = app.state<OverlayCaches>().bar_copy();
  auto layout = fit_floating_bar(app, *window, cached ? &*cached : nullptr, FitMode::initial);
  if (!layout) return std::unexpected(layout.error());
  if (cached) {
    cached->layout = *layout;
    if (auto stored = store_and_publish(app, std::move(*cached)); !stored) return stored;
  }
  if (auto shown = framework(window->show()); !shown) return shown;
  exclude_from_capture(*window);
  return {};
}

std::expected<void, WindowsPluginError> floating_bar_update(const host::AppHandle& app, FloatingBarState state) {
  auto caches = app.try_state<OverlayCaches>();
  if (!caches) return std::unexpected(not_ready());
  // The sender leaves the bubbles out when they have not changed: keep the ones the bar shows. An
  // empty list clears them.
  if (!state.transcript_bubbles)
    if (auto cached = caches->bar_copy(); cached) state.transcript_bubbles = std::move(cached->transcript_bubbles);
  if (auto window = app.window(kFloatingBarLabel)) {
    auto layout = fit_floating_bar(app, *window, &state, FitMode::follow_up);
    if (!layout) return std::unexpected(layout.error());
    state.layout = *layout;
  }
  return store_and_publish(app, std::move(state));
}

std::expected<void, WindowsPluginError> floating_bar_fit_content(const host::AppHandle& app, double width,
                                                                double height) {
  auto caches = app.try_state<OverlayCaches>();
  if (!caches) return std::unexpected(not_ready());
  const auto content = floating_bar_content_size(width, height);
  {
    std::lock_guard lock(caches->bar_mutex);
    if (caches->bar_content == content) return {};
    caches->bar_content = content;
  }
  auto window = app.window(kFloatingBarLabel);
  auto state = caches->bar_copy();
  if (!window || !state) return {};
  auto layout = fit_floating_bar(app, *window, &*state, FitMode::follow_up);
  if (!layout) return std::unexpected(layout.error());
  // Only the layout changes: an update that came meanwhile keeps the rest of its newer state.
  {
    std::lock_guard lock(caches->bar_mutex);
    if (!caches->bar || caches->bar->layout == *layout) return {};
    caches->bar->layout = *layout;
    state = caches->bar;
  }
  app.emit(events::floating_bar_overlay_state, FloatingBarOverlayState{std::move(*state)});
  return {};
}

void floating_bar_reshaped(const host::AppHandle& app) {
  auto caches = app.try_state<OverlayCaches>();
  auto window = app.window(kFloatingBarLabel);
  if (!caches || !window) return;
  const auto placed = caches->bar_placed_copy();
  auto info = window->info();
  if (!placed || !info) return;
  const double s = info->scale_factor;
  const auto near = [](double a, double b) { return std::abs(a - b) <= 1.0; };
  if (near(info->position.x / s, placed->x) && near(info->position.y / s, placed->y) &&
      near(info->outer_size.width / s, placed->width) && near(info->outer_size.height / s, placed->height))
    caches->set_bar_placed(std::nullopt);
}

void floating_bar_update_amplitude(const host::AppHandle& app, double amplitude) {
  const double clamped = std::isnan(amplitude) ? 0.0 : std::clamp(amplitude, 0.0, 1.0);
  auto caches = app.try_state<OverlayCaches>();
  if (!caches) return;
  {
    std::lock_guard lock(caches->bar_mutex);
    if (caches->bar) caches->bar->amplitude = clamped;
  }
  app.emit(events::floating_bar_overlay_amplitude, FloatingBarOverlayAmplitude{clamped});
}

std::optional<FloatingBarState> floating_bar_current_state(const host::AppHandle& app) {
  auto caches = app.try_state<OverlayCaches>();
  return caches ? caches->bar_copy() : std::nullopt;
}

std::expected<void, WindowsPluginError> floating_bar_hide(const host::AppHandle& app) {
  auto caches = app.try_state<OverlayCaches>();
  if (caches)
    if (auto window = app.window(kFloatingBarLabel))
      if (auto hidden = framework(window->hide()); !hidden) return hidden;
  if (caches) {
    std::lock_guard lock(caches->bar_mutex);
    caches->bar.reset();
  }
  return {};
}

std::expected<void, WindowsPluginError> hide_live_caption_window(const host::AppHandle& app) {
  auto caches = app.try_state<OverlayCaches>();
  if (caches)
    if (auto window = app.window(kLiveCaptionLabel))
      if (auto hidden = framework(window->hide()); !hidden) return hidden;
  if (caches) {
    std::lock_guard lock(caches->caption_mutex);
    caches->caption.reset();
  }
  return {};
}

std::optional<LiveCaptionState> live_caption_current_state(const host::AppHandle& app) {
  auto caches = app.try_state<OverlayCaches>();
  if (!caches) return std::nullopt;
  std::lock_guard lock(caches->caption_mutex);
  return caches->caption;
}

}  // namespace windows_plugin
