// Placement arithmetic on a fake monitor set.
#include "windows-plugin/geometry.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

namespace windows_plugin {
namespace {

using host::LogicalPosition;
using host::Monitor;

const Monitor kMonitor{"m", {0, 0}, {1920, 1080}, {0, 0}, {1920, 1040}, 1.0};
const Monitor kHiDpi{"hi", {1920, 0}, {2560, 1440}, {1920, 0}, {2560, 1400}, 2.0};

TEST(CascadeTest, SlotsAroundTheCentreClampedToTheMonitor) {
  const host::LogicalSize note{720, 820};
  // Centre: ((1920-720)/2, (1080-820)/2) = (600, 130); limit (1200, 260).
  EXPECT_EQ(cascade_candidate(kMonitor, note, 0), (LogicalPosition{600, 130}));
  EXPECT_EQ(cascade_candidate(kMonitor, note, 1), (LogicalPosition{744, 202}));
  EXPECT_EQ(cascade_candidate(kMonitor, note, 2), (LogicalPosition{456, 202}));
  EXPECT_EQ(cascade_candidate(kMonitor, note, 5), (LogicalPosition{600, 260}));   // 346 clamped
  EXPECT_EQ(cascade_candidate(kMonitor, note, 6), (LogicalPosition{648, 178}));   // next cycle, +48
  // A window larger than the monitor sits at its origin; a monitor at scale 2 works in its logical pixels.
  EXPECT_EQ(cascade_candidate(kMonitor, {4000, 2000}, 3), (LogicalPosition{0, 0}));
  EXPECT_EQ(cascade_candidate(kHiDpi, {720, 500}, 0), (LogicalPosition{960 + 280, 110}));
}

TEST(CascadeTest, TakesTheFirstFreeCandidateAndFallsBackToItsOwnSlot) {
  const host::LogicalSize note{720, 820};
  EXPECT_EQ(cascade_position(kMonitor, note, 1, {}), (LogicalPosition{744, 202}));
  // Slot 1 taken within 1.0 px on both axes: slot 2.
  EXPECT_EQ(cascade_position(kMonitor, note, 1, {{745, 201}}), (LogicalPosition{456, 202}));
  // 1.5 px away is free.
  EXPECT_EQ(cascade_position(kMonitor, note, 1, {{745.5, 202}}), (LogicalPosition{744, 202}));
  // Every candidate taken: the own slot.
  // Far enough out, every candidate is clamped to a corner: a handful of points cover them all.
  std::vector<LogicalPosition> all;
  for (std::size_t k = 0; k < 200; ++k)
    if (auto c = cascade_candidate(kMonitor, note, k); std::ranges::find(all, c) == all.end()) all.push_back(c);
  EXPECT_EQ(cascade_position(kMonitor, note, 1, all), (LogicalPosition{744, 202}));
}

TEST(ComposerTest, BottomCentreWithAMarginOfSixPercentWithin28And56) {
  const struct {
    std::uint32_t height;
    double y;
  } cases[] = {{400, 400 - 204 - 28.0}, {1200, 1200 - 204 - 56.0}, {600, 600 - 204 - 36.0}};
  for (const auto& c : cases) {
    const Monitor m{"m", {0, 0}, {1920, c.height}, {0, 0}, {1920, c.height}, 1.0};
    EXPECT_EQ(composer_position(m), (LogicalPosition{600, c.y})) << c.height;
  }
  EXPECT_EQ(composer_position(kHiDpi), (LogicalPosition{960 + (1280 - 720) / 2.0, 700 - 204 - 42.0}));
}

TEST(AnchorTest, WorkedExampleAndNoClamping) {
  const Rect area{0, 0, 1920, 1040};
  EXPECT_EQ(anchored_position(area, Anchor::TopRight, 360, 240), (LogicalPosition{1552, 8}));
  EXPECT_EQ(anchored_position(area, Anchor::TopLeft, 360, 240), (LogicalPosition{8, 8}));
  EXPECT_EQ(anchored_position(area, Anchor::BottomRight, 360, 240), (LogicalPosition{1552, 792}));
  EXPECT_EQ(anchored_position(area, Anchor::BottomLeft, 360, 240), (LogicalPosition{8, 792}));
  EXPECT_EQ(anchored_position(area, Anchor::Center, 360, 240), (LogicalPosition{780, 400}));
  EXPECT_LT(anchored_position(area, Anchor::TopRight, 2000, 240).x, 0);
  EXPECT_EQ(anchored_position(area, Anchor::Center, 2000, 240).x, -40);
  // A 2048 px wide work area at scale 1.5 is 1365.33… wide, unrounded.
  const Monitor m{"m", {0, 0}, {2048, 1152}, {0, 0}, {2048, 1152}, 1.5};
  EXPECT_DOUBLE_EQ(anchored_position(logical_work_area(m), Anchor::TopRight, 100, 100).x, 2048 / 1.5 - 108);
}

TEST(FloatingBarTest, SizesFollowWhatThePageMeasured) {
  FloatingBarState state;
  // Before the page has measured anything: a guess by the state, the pill's height.
  EXPECT_EQ(floating_bar_size(nullptr), (host::LogicalSize{84, 38}));
  EXPECT_EQ(floating_bar_size(&state), (host::LogicalSize{84, 38}));
  state.live_caption_toggle_visible = true;
  state.live_caption_minimized = true;
  EXPECT_EQ(floating_bar_size(&state), (host::LogicalSize{108, 38}));
  state.live_caption_minimized = false;
  EXPECT_EQ(floating_bar_size(&state), (host::LogicalSize{368, 120}));
  state = {};
  state.dictation.emplace();
  EXPECT_EQ(floating_bar_size(&state), (host::LogicalSize{108, 38}));
  // Once measured, the content's size, whatever the state.
  EXPECT_EQ(floating_bar_size(&state, host::LogicalSize{131, 38}), (host::LogicalSize{131, 38}));

  // A page's numbers are kept within the bar's bounds, rounded up to whole pixels.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double width, height;
    host::LogicalSize kept;
  } cases[] = {
      {106.2, 38, {107, 38}}, {368, 143.5, {368, 144}}, {5000, 1e9, {368, 459}},
      {0, -3, {24, 24}},      {nan, nan, {24, 24}},     {inf, -inf, {368, 24}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(floating_bar_content_size(c.width, c.height), c.kept) << c.width << "x" << c.height;
}

TEST(FloatingBarTest, ClampKeepsTheRectangleInsideTheWorkArea) {
  const Rect area{0, 0, 1920, 1040};
  // The pill's centre near the bottom centre, growing upward: the window's bottom is the pill's.
  EXPECT_EQ(clamp_floating_bar(960, 1000, 368, 143, area, true), (Rect{776, 1019 - 143, 368, 143}));
  // Near the right edge: pushed inside.
  EXPECT_EQ(clamp_floating_bar(1900, 1000, 368, 143, area, true), (Rect{1552, 876, 368, 143}));
  // Growing downward: the window's top is the pill's, at the top of the work area at most.
  EXPECT_EQ(clamp_floating_bar(960, 300, 368, 143, area, false), (Rect{776, 281, 368, 143}));
  EXPECT_EQ(clamp_floating_bar(960, 10, 368, 459, area, false), (Rect{776, 0, 368, 459}));
  // A work area lower than the window shortens it; one lower than the pill shortens it to the area.
  EXPECT_EQ(clamp_floating_bar(960, 300, 368, 459, Rect{0, 0, 1920, 300}, true), (Rect{776, 0, 368, 300}));
  EXPECT_EQ(clamp_floating_bar(960, 19, 84, 38, Rect{0, 0, 1920, 30}, false), (Rect{918, 0, 84, 30}));
}

TEST(RecentreTest, ReachableWindowsStayAndOthersGoToTheCentre) {
  const std::vector<Monitor> one{kMonitor};
  // Title band of 128 x 32 inside the work area: reachable even when mostly off-screen.
  EXPECT_EQ(recentred_position({1920 - 128, -10}, {910, 600}, 1.0, one, kMonitor), std::nullopt);
  EXPECT_EQ(recentred_position({1920 - 127, 0}, {910, 600}, 1.0, one, kMonitor), (host::Position{505, 220}));
  // Nowhere near any monitor: the primary's work-area centre.
  EXPECT_EQ(recentred_position({5000, 5000}, {910, 600}, 1.0, one, kMonitor), (host::Position{505, 220}));
  // No primary: the first monitor; none at all: stays.
  EXPECT_EQ(recentred_position({5000, 5000}, {910, 600}, 1.0, one, std::nullopt), (host::Position{505, 220}));
  EXPECT_EQ(recentred_position({5000, 5000}, {910, 600}, 1.0, {}, std::nullopt), std::nullopt);
  // Larger than the work area: its top-left corner.
  EXPECT_EQ(recentred_position({5000, 5000}, {3000, 600}, 1.0, one, kMonitor), (host::Position{0, 220}));
  // Overlapping only the scale-2 monitor (below its band): centred by twice its size there.
  EXPECT_EQ(recentred_position({1920 + 100, 1390}, {400, 300}, 1.0, {kMonitor, kHiDpi}, kMonitor),
            (host::Position{1920 + (2560 - 800) / 2, (1400 - 600) / 2}));
}

TEST(ExpansionTest, RefusesASumBeyond32Bits) {
  EXPECT_EQ(expanded_width(800, 200), 1000u);
  EXPECT_EQ(expanded_width(4294967295u, 0), 4294967295u);
  EXPECT_EQ(expanded_width(4294967295u, 1), std::nullopt);
}

}  // namespace
}  // namespace windows_plugin
