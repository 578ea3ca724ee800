#pragma once
// What a drawn popup is, apart from any window system: its geometry in the collapsed and expanded
// forms, its time-out countdown, the texts it shows, and what lies under a point of it.
//
// A collapsed popup is 360 × 64 (92 with a footer) for a one-line message: icon at (12, 18) 28 × 28,
// title and status line left of an action button at (228, 18) 120 × 28, the footer's action label
// at (288, 68), a progress bar along the bottom while a time-out runs. A longer message wraps: the
// popup grows by the height of its lines beyond the first (at most `kMostMessageHeight` of text), and
// the footer and progress bar move down with it. An expanded popup is 360 × 380 with the details
// text, a "Show less" link and a wide action button; it shows no icon, footer or progress bar.
#include <notification-interface/notification.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace notification_popup {

using notification_interface::Notification;

// x ≤ px < x + width, y ≤ py < y + height.
struct Rect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool contains(std::int32_t px, std::int32_t py) const {
    return px >= x && py >= y && px < x + width && py < y + height;
  }
  bool operator==(const Rect&) const = default;
};

// A popup's countdown, on the monotonic clock. Paused while the pointer is over a collapsed popup and
// while it is expanded; a paused countdown with nothing left stays paused and never expires.
class PopupTimeout {
 public:
  using Instant = std::chrono::steady_clock::time_point;
  PopupTimeout(std::chrono::nanoseconds total, Instant now) : running_since_(now), total_(total), remaining_(total) {}

  std::chrono::nanoseconds remaining(Instant now) const;
  bool running() const { return running_since_.has_value(); }
  bool expired(Instant now) const { return remaining(now) == std::chrono::nanoseconds::zero(); }
  void pause(Instant now);
  void resume(Instant now);
  // Remaining over total, 0 for a zero total.
  double fraction(Instant now) const;

 private:
  std::optional<Instant> running_since_;
  std::chrono::nanoseconds total_;
  std::chrono::nanoseconds remaining_;
};

// The record's time-out when it is present and not zero.
std::optional<std::chrono::nanoseconds> popup_timeout_of(const Notification& notification);

struct PopupLayout {
  bool show_icon = false;
  Rect icon;
  std::optional<Rect> action;
  std::optional<Rect> footer;
  std::optional<Rect> show_less;
  std::optional<Rect> progress;
  std::int32_t width = 0;
  std::int32_t height = 0;
  Rect close;
  Rect title;
  Rect message;
  bool operator==(const PopupLayout&) const = default;
};

// The height of a collapsed popup's message of one line, and the most its wrapped lines take.
inline constexpr std::int32_t kMessageLineHeight = 16;
inline constexpr std::int32_t kMostMessageHeight = 176;

// `message_height`: the collapsed status line's text wrapped to the message's width, in pixels, as the
// window system measures it (`PopupSurfaces::text_height`); bounded to one line and the most above.
PopupLayout popup_layout(const Notification& notification, bool expanded, std::int32_t message_height = kMessageLineHeight);

// Not a calendar event, and participants or event details to show.
bool popup_can_expand(const Notification& notification);

// The button's face: "Options" (default colours) while collapsed when the record has options, its
// action label (or "Accept") in the variant's colours once expanded; without options the action label
// or "Open Brevanto".
struct ActionButtonFace {
  bool offers_options = false;
  std::string label;
  bool destructive = false;
};
ActionButtonFace popup_action_button(const Notification& notification, bool expanded);

// A destructive action labelled exactly "Stop" with a time-out.
bool is_stop_countdown(const Notification& notification);
// Seconds left until the record's start time (0 when reached or past, or without one).
std::int64_t seconds_to_start(const Notification& notification, std::int64_t unix_now);
// The start time lies 300 s or more in the past.
bool start_time_passed(const Notification& notification, std::int64_t unix_now);

// "Started", "Begins in 1:30", "Begins in 125:05".
std::string countdown_text(std::int64_t seconds);
// The event's `what` when not empty, else the title (an expanded popup's title).
std::string popup_title_text(const Notification& notification);
// A collapsed popup's line: the start countdown, the stop countdown (`stop_left`: the countdown's time
// left) or the message.
std::string popup_status_text(const Notification& notification, std::optional<std::chrono::nanoseconds> stop_left,
                              std::int64_t unix_now);
// An expanded popup's text: event details, participants and the countdown, one per line; else the message.
std::string details_text(const Notification& notification, std::int64_t unix_now);

enum class PopupHit { close, show_less, action, options, footer, body };
PopupHit popup_hit_test(const PopupLayout& layout, const Notification& notification, std::int32_t x, std::int32_t y);

// The area popups stand in when the work area is unknown.
inline constexpr Rect kFallbackWorkArea{0, 0, 1920, 1080};

}  // namespace notification_popup
