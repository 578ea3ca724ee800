#include "windows-plugin/geometry.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace windows_plugin {

namespace {

constexpr double kCascadeOffsets[6][2] = {{0, 0}, {144, 72}, {-144, 72}, {288, 144}, {-288, 144}, {0, 216}};

std::int32_t saturate_i32(double value) {
  if (std::isnan(value)) return 0;
  return static_cast<std::int32_t>(std::clamp(value, -2147483648.0, 2147483647.0));
}

}  // namespace

Rect logical_work_area(const host::Monitor& m) {
  const double s = m.scale_factor;
  return {m.work_position.x / s, m.work_position.y / s, m.work_size.width / s, m.work_size.height / s};
}

host::LogicalPosition cascade_candidate(const host::Monitor& monitor, host::LogicalSize window, std::size_t k) {
  const double ms = monitor.scale_factor;
  const double ox = monitor.position.x / ms, oy = monitor.position.y / ms;
  const double free_x = monitor.size.width / ms - window.width, free_y = monitor.size.height / ms - window.height;
  const double limit_x = ox + std::max(free_x, 0.0), limit_y = oy + std::max(free_y, 0.0);
  const double cycle = kCascadeCycleStep * static_cast<double>(k / 6);
  const double x = ox + 0.5 * free_x + kCascadeOffsets[k % 6][0] + cycle;
  const double y = oy + 0.5 * free_y + kCascadeOffsets[k % 6][1] + cycle;
  return {std::clamp(x, ox, limit_x), std::clamp(y, oy, limit_y)};
}

host::LogicalPosition cascade_position(const host::Monitor& monitor, host::LogicalSize window, std::size_t index,
                                       const std::vector<host::LogicalPosition>& occupied) {
  for (std::size_t i = 0; i <= occupied.size() + 6; ++i) {
    const auto candidate = cascade_candidate(monitor, window, index + i);
    const bool taken = std::ranges::any_of(occupied, [&](const host::LogicalPosition& p) {
      return std::abs(p.x - candidate.x) <= kCascadeCollision && std::abs(p.y - candidate.y) <= kCascadeCollision;
    });
    if (!taken) return candidate;
  }
  return cascade_candidate(monitor, window, index);
}

host::LogicalPosition composer_position(const host::Monitor& monitor) {
  const auto work = logical_work_area(monitor);
  const double margin = std::clamp(0.06 * work.height, 28.0, 56.0);
  return {work.x + (work.width - 720.0) * 0.5, work.y + work.height - 204.0 - margin};
}

host::LogicalPosition anchored_position(const Rect& w, Anchor anchor, double width, double height) {
  constexpr double m = 8.0;
  switch (anchor) {
    case Anchor::TopRight: return {w.x + w.width - width - m, w.y + m};
    case Anchor::TopLeft: return {w.x + m, w.y + m};
    case Anchor::BottomRight: return {w.x + w.width - width - m, w.y + w.height - height - m};
    case Anchor::BottomLeft: return {w.x + m, w.y + w.height - height - m};
    case Anchor::Center: break;
  }
  return {w.x + (w.width - width) * 0.5, w.y + (w.height - height) * 0.5};
}

bool floating_bar_expanded(const FloatingBarState* state) {
  return state && state->live_caption_toggle_visible && !state->live_caption_minimized;
}

host::LogicalSize floating_bar_size(const FloatingBarState* state, const std::optional<host::LogicalSize>& content) {
  if (content) return *content;
  if (floating_bar_expanded(state)) return {kBarLargest.width, 120};
  const bool wide = state && (state->dictation || state->live_caption_toggle_visible);
  return {wide ? 108.0 : 84.0, 38};
}

host::LogicalSize floating_bar_content_size(double width, double height) {
  const auto within = [](double value, double largest) {
    return std::isnan(value) ? kBarSmallestSide : std::clamp(std::ceil(value), kBarSmallestSide, largest);
  };
  return {within(width, kBarLargest.width), within(height, kBarLargest.height)};
}

Rect clamp_floating_bar(double ax, double ay, double w, double h, const Rect& area, bool upward) {
  const double m = std::min(area.height, std::min(h, kBarMinVisibleHeight));
  double top = 0, height = 0;
  if (upward) {
    const double bottom = std::clamp(ay + kBarControlsFromBottom, area.y + m, area.y + area.height);
    height = std::min(h, bottom - area.y);
    top = bottom - height;
  } else {
    top = std::clamp(ay - kBarControlsFromTop, area.y, area.y + area.height - m);
    height = std::min(h, area.y + area.height - top);
  }
  const double width = std::min(w, area.width);
  const double x = std::clamp(ax - width / 2, area.x, area.x + area.width - width);
  return {x, top, width, height};
}

std::optional<host::Position> recentred_position(host::Position position, host::Size size, double s,
                                                 const std::vector<host::Monitor>& monitors,
                                                 const std::optional<host::Monitor>& primary) {
  const double x = position.x, y = position.y, w = size.width, h = size.height;
  const double band = y + std::min(h, 64 * s);
  for (const auto& m : monitors) {
    const double mx = m.work_position.x, my = m.work_position.y, mw = m.work_size.width, mh = m.work_size.height;
    const double left = std::max(mx, x), top = std::max(my, y);
    const double right = std::min(mx + mw, x + w), bottom = std::min(my + mh, band);
    if (left < right && top < bottom && right - left >= std::min(128 * s, w) && bottom - top >= std::min(32 * s, h))
      return std::nullopt;
  }
  // The monitor with the largest overlap (a later one on a tie), else the primary, else the first.
  const host::Monitor* target = nullptr;
  double best = 0;
  for (const auto& m : monitors) {
    const double ow = std::min<double>(m.work_position.x + double(m.work_size.width), x + w) - std::max<double>(m.work_position.x, x);
    const double oh = std::min<double>(m.work_position.y + double(m.work_size.height), y + h) - std::max<double>(m.work_position.y, y);
    if (ow > 0 && oh > 0 && ow * oh >= best) {
      best = ow * oh;
      target = &m;
    }
  }
  if (!target && primary) target = &*primary;
  if (!target && !monitors.empty()) target = &monitors.front();
  if (!target) return std::nullopt;
  const double tx = target->work_position.x, ty = target->work_position.y;
  const double tw = target->work_size.width, th = target->work_size.height;
  double ts = s;
  for (const auto& m : monitors)
    if (m.work_position == target->work_position && m.work_size == target->work_size) {
      ts = m.scale_factor;
      break;
    }
  const double ew = w / s * ts, eh = h / s * ts;
  return host::Position{saturate_i32(std::round(tx + std::max(tw - ew, 0.0) * 0.5)),
                        saturate_i32(std::round(ty + std::max(th - eh, 0.0) * 0.5))};
}

std::optional<std::uint32_t> expanded_width(std::uint32_t width, std::uint32_t expansion) {
  const std::uint64_t sum = std::uint64_t(width) + expansion;
  if (sum > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(sum);
}

}  // namespace windows_plugin
