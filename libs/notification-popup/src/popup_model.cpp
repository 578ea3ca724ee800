#include "notification-popup/popup_model.hpp"

#include "notification-popup/handlers.hpp"

#include <algorithm>
#include <limits>

namespace notification_popup {

namespace {

using std::chrono::nanoseconds;
namespace ni = notification_interface;

constexpr std::int32_t kWidth = 360;
constexpr std::int64_t kStartTimeGrace = 300;

bool has_options(const Notification& n) { return n.options && !n.options->empty(); }

}  // namespace

nanoseconds PopupTimeout::remaining(Instant now) const {
  if (!running_since_) return remaining_;
  const auto elapsed = std::max(now - *running_since_, Instant::duration::zero());
  return elapsed >= remaining_ ? nanoseconds::zero() : remaining_ - std::chrono::duration_cast<nanoseconds>(elapsed);
}

void PopupTimeout::pause(Instant now) {
  if (!running_since_) return;
  remaining_ = remaining(now);
  running_since_.reset();
}

void PopupTimeout::resume(Instant now) {
  if (!running_since_ && remaining_ != nanoseconds::zero()) running_since_ = now;
}

double PopupTimeout::fraction(Instant now) const {
  if (total_ == nanoseconds::zero()) return 0.0;
  return std::chrono::duration<double>(remaining(now)).count() / std::chrono::duration<double>(total_).count();
}

std::optional<nanoseconds> popup_timeout_of(const Notification& notification) {
  if (!notification.timeout) return std::nullopt;
  const auto& t = *notification.timeout;
  if (t.secs == 0 && t.nanos == 0) return std::nullopt;
  constexpr std::uint64_t kMostSecs = std::numeric_limits<nanoseconds::rep>::max() / 1'000'000'000 - 1;
  return std::chrono::seconds(std::min(t.secs, kMostSecs)) + nanoseconds(t.nanos);
}

PopupLayout popup_layout(const Notification& notification, bool expanded, std::int32_t message_height) {
  const bool hidden = notification.icon && std::holds_alternative<ni::icon::Hidden>(*notification.icon);
  PopupLayout l;
  l.width = kWidth;
  l.close = {6, 6, 22, 22};
  if (expanded) {
    l.show_icon = false;
    l.action = Rect{16, 308, 328, 36};
    l.show_less = Rect{264, 14, 80, 24};
    l.height = 380;
    l.title = {16, 14, 240, 22};
    l.message = {16, 48, 328, 240};
    return l;
  }
  const std::int32_t g = hidden ? 12 : 48;
  l.show_icon = !hidden;
  l.icon = {12, 18, 28, 28};
  l.action = Rect{228, 18, 120, 28};
  const std::int32_t text = std::clamp(message_height, kMessageLineHeight, kMostMessageHeight);
  const std::int32_t more = text - kMessageLineHeight;  // the lines beyond the first
  l.height = (notification.footer ? 92 : 64) + more;
  if (notification.footer) l.footer = Rect{288, 68 + more, 60, 20};
  if (popup_timeout_of(notification)) l.progress = Rect{12, l.height - 5, 336, 3};
  l.title = {g, 12, 220 - g, 18};
  l.message = {g, 32, 220 - g, text};
  return l;
}

bool popup_can_expand(const Notification& n) {
  if (n.source && std::holds_alternative<ni::source::CalendarEvent>(*n.source)) return false;
  return (n.participants && !n.participants->empty()) || n.event_details.has_value();
}

ActionButtonFace popup_action_button(const Notification& n, bool expanded) {
  const bool destructive = n.action_variant == ni::NotificationActionVariant::Destructive;
  if (has_options(n)) {
    if (!expanded) return {true, "Options", false};
    return {true, n.action_label.value_or("Accept"), destructive};
  }
  return {false, n.action_label.value_or(std::string(kDefaultActionLabel)), destructive};
}

bool is_stop_countdown(const Notification& n) {
  return n.action_variant == ni::NotificationActionVariant::Destructive && n.action_label == "Stop" &&
         popup_timeout_of(n).has_value();
}

std::int64_t seconds_to_start(const Notification& n, std::int64_t unix_now) {
  if (!n.start_time) return 0;
  std::int64_t r = 0;
  if (__builtin_sub_overflow(*n.start_time, unix_now, &r)) r = *n.start_time > 0 ? INT64_MAX : 0;
  return std::max<std::int64_t>(r, 0);
}

bool start_time_passed(const Notification& n, std::int64_t unix_now) {
  if (!n.start_time) return false;
  std::int64_t deadline = 0;
  if (__builtin_add_overflow(*n.start_time, kStartTimeGrace, &deadline)) deadline = INT64_MAX;
  return unix_now >= deadline;
}

std::string countdown_text(std::int64_t r) {
  if (r <= 0) return "Started";
  const std::int64_t s = r % 60;
  return "Begins in " + std::to_string(r / 60) + ":" + (s < 10 ? "0" : "") + std::to_string(s);
}

std::string popup_title_text(const Notification& n) {
  if (n.event_details && !n.event_details->what.empty()) return n.event_details->what;
  return n.title;
}

std::string popup_status_text(const Notification& n, std::optional<nanoseconds> stop_left, std::int64_t unix_now) {
  if (n.start_time) {
    const std::int64_t r = seconds_to_start(n, unix_now);
    if (r == 0) return "Started";
    const std::int64_t m = std::max<std::int64_t>(1, r / 60 + (r % 60 != 0));
    return m == 1 ? "Starting in 1 minute" : "Starting in " + std::to_string(m) + " minutes";
  }
  if (is_stop_countdown(n)) {
    const auto left = stop_left.value_or(nanoseconds::zero()).count();
    const auto s = left / 1'000'000'000 + (left % 1'000'000'000 != 0);
    return "Brevanto will stop listening in " + std::to_string(s) + " seconds.";
  }
  return n.message;
}

std::string details_text(const Notification& n, std::int64_t unix_now) {
  std::string out;
  auto line = [&out](std::string_view text) {
    if (!out.empty()) out += '\n';
    out += text;
  };
  bool any = false;
  if (n.event_details) {
    any = true;
    line("What: " + n.event_details->what);
    if (n.event_details->timezone) line("Invitee Time Zone: " + *n.event_details->timezone);
    if (n.event_details->location) line("Where: " + *n.event_details->location);
  }
  if (n.participants) {
    for (const auto& p : *n.participants) {
      any = true;
      line(p.name && !p.name->empty() ? *p.name + " (" + p.email + ")" : p.email);
    }
  }
  if (n.start_time) {
    any = true;
    line(countdown_text(seconds_to_start(n, unix_now)));
  }
  return any ? out : n.message;
}

PopupHit popup_hit_test(const PopupLayout& l, const Notification& n, std::int32_t x, std::int32_t y) {
  if (l.close.contains(x, y)) return PopupHit::close;
  if (l.show_less && l.show_less->contains(x, y)) return PopupHit::show_less;
  if (l.action && l.action->contains(x, y))
    return l.show_less || !has_options(n) ? PopupHit::action : PopupHit::options;
  if (l.footer && l.footer->contains(x, y)) return PopupHit::footer;
  return PopupHit::body;
}

}  // namespace notification_popup
