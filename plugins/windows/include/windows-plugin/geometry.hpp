#pragma once
// The window manager's placement arithmetic, free of any window: note cascade, composer placement,
// anchored frames, the floating bar's clamp, off-screen recentring and width expansion. Logical
// pixels (f64) unless a name says physical.
#include "windows-plugin/records.hpp"

#include <host/window.hpp>

#include <cstdint>
#include <optional>
#include <vector>

namespace windows_plugin {

struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Rect&) const = default;
};

// A monitor's work area in its own logical pixels.
Rect logical_work_area(const host::Monitor& monitor);

// --- note cascade ---
inline constexpr double kCascadeCycleStep = 48.0;
inline constexpr double kCascadeCollision = 1.0;
// The candidate of slot `k` for a window of logical size `window` on `monitor`.
host::LogicalPosition cascade_candidate(const host::Monitor& monitor, host::LogicalSize window, std::size_t k);
// The first free candidate from slot `index` on (free: no occupied point within 1.0 on both axes),
// trying occupied.size() + 7 candidates; the candidate of `index` when all collide.
host::LogicalPosition cascade_position(const host::Monitor& monitor, host::LogicalSize window, std::size_t index,
                                       const std::vector<host::LogicalPosition>& occupied);

// --- composer: bottom centre of the work area, margin 6 % of its height within 28..56 ---
host::LogicalPosition composer_position(const host::Monitor& monitor);

// --- anchored frames, 8 px from the work-area edges, unclamped ---
host::LogicalPosition anchored_position(const Rect& work_area, Anchor anchor, double width, double height);

// --- floating bar ---
// The window holds what its page shows: the controls' pill at its top edge (at its bottom edge when the
// captions open upward), the captions' panel beside them. The anchor the bar keeps while it changes
// size is the pill's centre.
inline constexpr double kBarControlsFromTop = 19.0;
inline constexpr double kBarControlsFromBottom = 19.0;
inline constexpr double kBarBottomGap = 8.0;
inline constexpr double kBarMinVisibleHeight = 38.0;
// What a page may ask its window to hold: never more than the largest bar, never less than a control.
inline constexpr host::LogicalSize kBarLargest{368, 459};
inline constexpr double kBarSmallestSide = 24.0;
// The size before the page has measured its content (`content`: what it last measured, if ever).
host::LogicalSize floating_bar_size(const FloatingBarState* state, const std::optional<host::LogicalSize>& content = std::nullopt);
// A page's content size, kept within the bar's bounds (a number that is not one: the smallest).
host::LogicalSize floating_bar_content_size(double width, double height);
bool floating_bar_expanded(const FloatingBarState* state);
// The target rectangle kept inside the work area around the anchor point (ax, ay).
Rect clamp_floating_bar(double ax, double ay, double width, double height, const Rect& work_area, bool upward);

// --- recentring of the main window (physical pixels) ---
// The new outer position, or none when the window is reachable (or there is nowhere to go).
std::optional<host::Position> recentred_position(host::Position position, host::Size size, double scale,
                                                 const std::vector<host::Monitor>& monitors,
                                                 const std::optional<host::Monitor>& primary);

// --- width expansion (physical pixels) ---
// W + expansion, or none when the sum leaves the unsigned 32-bit range.
std::optional<std::uint32_t> expanded_width(std::uint32_t width, std::uint32_t expansion);

}  // namespace windows_plugin
