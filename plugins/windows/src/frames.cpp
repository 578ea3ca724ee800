// Saved and anchored frames, and width expansion.
#include "frames.hpp"
#include "internal.hpp"
#include "windows-plugin/geometry.hpp"

#include <host/window_backend.hpp>

#include <algorithm>
#include <cmath>

namespace windows_plugin {

namespace {

using Result = std::expected<void, WindowsPluginError>;

std::expected<std::optional<WindowFrame>, WindowsPluginError> read_window_frame(const host::Window& window) {
  auto info = framework(window.info());
  if (!info) return std::unexpected(info.error());
  const double s = info->scale_factor;
  return WindowFrame{info->position.x / s, info->position.y / s, info->size.width / s, info->size.height / s};
}

// Minimum size, pending record, size and position, back to back on the main thread.
Result apply_frame_now(const host::AppHandle& app, const AppWindow& kind, const WindowFrame& target) {
  auto window = app.window(app_window_label(kind));
  if (!window) return {};
  auto inner = framework(window->inner_size());
  if (!inner) return std::unexpected(inner.error());
  auto scale = framework(window->scale_factor());
  if (!scale) return std::unexpected(scale.error());
  if (kind.is_main())
    if (auto min = framework(window->set_min_size(host::LogicalSize{std::min(target.width, 500.0),
                                                                    std::min(target.height, 500.0)}));
        !min)
      return min;
  if (auto pending = app.try_state<PendingFrames>())
    if (inner->width / *scale != target.width || inner->height / *scale != target.height)
      pending->put(window->label(), target);
  if (auto sized = framework(window->set_logical_size({target.width, target.height})); !sized) return sized;
  return framework(window->set_logical_position({target.x, target.y}));
}

}  // namespace

async::Task<Result> apply_window_frame(host::AppHandle app, AppWindow kind, WindowFrame target) {
  std::function<Result()> job = [app, kind, target] { return apply_frame_now(app, kind, target); };
  auto applied = co_await on_main_thread<void>(app, std::move(job));
  co_return applied;
}

async::Task<Result> window_save_frame(host::AppHandle app, AppWindow kind) {
  auto window = app.window(app_window_label(kind));
  if (!window) co_return Result{};
  auto maximized = framework(window->is_maximized());
  if (!maximized) co_return std::unexpected(maximized.error());
  if (*maximized)
    if (auto restored = framework(window->set_maximized(false)); !restored) co_return restored;
  std::function<std::expected<std::optional<WindowFrame>, WindowsPluginError>()> job = [window = *window] {
    return read_window_frame(window);
  };
  auto frame = co_await on_main_thread<std::optional<WindowFrame>>(app, std::move(job));
  if (!frame) co_return std::unexpected(frame.error());
  if (*frame)
    if (auto saved = app.try_state<SavedFrames>())
      saved->put(window->label(), SavedFrame{(*frame)->x, (*frame)->y, (*frame)->width, (*frame)->height, *maximized});
  co_return Result{};
}

async::Task<Result> window_set_frame_animated(host::AppHandle app, AppWindow kind, Anchor anchor, double width,
                                              double height) {
  auto window = app.window(app_window_label(kind));
  if (window) {
    auto maximized = framework(window->is_maximized());
    if (!maximized) co_return std::unexpected(maximized.error());
    if (*maximized)
      if (auto restored = framework(window->set_maximized(false)); !restored) co_return restored;
    if (auto above = framework(window->set_always_on_top(true)); !above) co_return above;
  }
  if (!window) co_return Result{};
  std::function<std::expected<std::optional<Rect>, WindowsPluginError>()> job =
      [window = *window]() -> std::expected<std::optional<Rect>, WindowsPluginError> {
    auto monitor = framework(window.current_monitor());
    if (!monitor) return std::unexpected(monitor.error());
    if (!*monitor) return std::nullopt;
    return logical_work_area(**monitor);
  };
  auto area = co_await on_main_thread<std::optional<Rect>>(app, std::move(job));
  if (!area) co_return std::unexpected(area.error());
  if (!*area) co_return Result{};
  const auto position = anchored_position(**area, anchor, width, height);
  auto applied = co_await apply_window_frame(app, kind, WindowFrame{position.x, position.y, width, height});
  co_return applied;
}

namespace {

async::Task<Result> restore_attempt(host::AppHandle app, AppWindow kind, SavedFrame saved) {
  const auto label = app_window_label(kind);
  if (auto window = app.window(label)) {
    auto maximized = framework(window->is_maximized());
    if (!maximized) co_return std::unexpected(maximized.error());
    if (*maximized)
      if (auto restored = framework(window->set_maximized(false)); !restored) co_return restored;
  }
  auto applied = co_await apply_window_frame(app, kind, saved.frame());
  if (!applied) co_return applied;
  if (saved.maximized)
    if (auto window = app.window(label)) co_return framework(window->set_maximized(true));
  co_return Result{};
}

}  // namespace

async::Task<Result> restore_saved_frame(host::AppHandle app, AppWindow kind, std::optional<SavedFrame> saved) {
  const auto label = app_window_label(kind);
  std::optional<WindowsPluginError> first_error;
  if (saved) {
    auto first = co_await restore_attempt(app, kind, *saved);
    if (!first) {
      first_error = first.error();
      // Best effort, without unmaximizing first.
      auto again = co_await apply_window_frame(app, kind, saved->frame());
      (void)again;
      if (saved->maximized)
        if (auto window = app.window(label)) (void)window->set_maximized(true);
    }
  }
  Result cleared;
  if (kind.is_main())
    if (auto window = app.window(label)) cleared = framework(window->set_always_on_top(false));
  if (first_error) co_return std::unexpected(*first_error);
  co_return cleared;
}

async::Task<Result> window_restore_frame_animated(host::AppHandle app, AppWindow kind) {
  std::optional<SavedFrame> saved;
  if (auto frames = app.try_state<SavedFrames>()) saved = frames->take(app_window_label(kind));
  auto restored = co_await restore_saved_frame(app, kind, saved);
  co_return restored;
}

Result window_expand_width(const host::AppHandle& app, const std::string& label, std::uint32_t expansion,
                           std::optional<std::uint32_t> max_current_width, bool check_monitor_space, bool expand_left,
                           bool restore_on_close) {
  auto window = app.window(label);
  if (!window) return std::unexpected(WindowsPluginError(host::window_not_found(label)));
  if (check_monitor_space) {
    auto outer = framework(window->outer_size());
    if (!outer) return std::unexpected(outer.error());
    auto position = framework(window->outer_position());
    if (!position) return std::unexpected(position.error());
    auto monitor = framework(window->current_monitor());
    if (!monitor) return std::unexpected(monitor.error());
    if (*monitor) {
      const std::int64_t free = std::int64_t((*monitor)->position.x) + (*monitor)->size.width -
                                (std::int64_t(position->x) + outer->width);
      if (free < std::int64_t(expansion)) return {};
    }
  }
  auto outer = framework(window->outer_size());
  if (!outer) return std::unexpected(outer.error());
  if (max_current_width && outer->width >= *max_current_width) return {};
  // A sum beyond 32 bits widens nothing.
  const auto widened = expanded_width(outer->width, expansion);
  if (!widened) return {};
  if (auto sized = framework(window->set_size({*widened, outer->height})); !sized) return sized;
  if (restore_on_close)
    if (auto expansions = app.try_state<WindowExpansions>())
      expansions->push(label, WindowExpansion{double(outer->width), double(*widened), expand_left});
  return {};
}

Result window_restore_width(const host::AppHandle& app, const std::string& label) {
  auto expansions = app.try_state<WindowExpansions>();
  if (!expansions) return {};
  auto record = expansions->pop(label);
  if (!record) return {};
  auto window = app.window(label);
  if (!window) return std::unexpected(WindowsPluginError(host::window_not_found(label)));
  auto outer = framework(window->outer_size());
  if (!outer) return std::unexpected(outer.error());
  if (std::abs(double(outer->width) - record->expanded_width) >= 1.0) return {};
  const auto width = static_cast<std::uint32_t>(std::clamp(record->previous_width, 0.0, 4294967295.0));
  return framework(window->set_size({width, outer->height}));
}

}  // namespace windows_plugin
