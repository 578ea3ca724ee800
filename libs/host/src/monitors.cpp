#include "host/window.hpp"
#include "host/window_backend.hpp"

#include <algorithm>
#include <cstdint>

namespace host {

namespace {

std::int64_t overlap(std::int64_t a, std::int64_t a_len, std::int64_t b, std::int64_t b_len) {
  return std::max<std::int64_t>(0, std::min(a + a_len, b + b_len) - std::max(a, b));
}

}  // namespace

const Monitor* monitor_for_rect(const std::vector<Monitor>& monitors, Position position, Size size) {
  const Monitor* best = nullptr;
  std::int64_t best_area = 0;
  // A window without area counts as its corner point.
  const std::int64_t w = std::max<std::uint32_t>(size.width, 1), h = std::max<std::uint32_t>(size.height, 1);
  for (const auto& m : monitors) {
    const auto area = overlap(position.x, w, m.position.x, m.size.width) * overlap(position.y, h, m.position.y, m.size.height);
    if (area > best_area) {
      best = &m;
      best_area = area;
    }
  }
  return best;
}

const Monitor* monitor_at_point(const std::vector<Monitor>& monitors, Position point) {
  for (const auto& m : monitors)
    if (point.x >= m.position.x && point.y >= m.position.y &&
        std::int64_t(point.x) < std::int64_t(m.position.x) + m.size.width &&
        std::int64_t(point.y) < std::int64_t(m.position.y) + m.size.height)
      return &m;
  return nullptr;
}

Error content_protection_unavailable() {
  return Error("content protection is not available on this window system");
}

}  // namespace host
