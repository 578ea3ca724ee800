#include "tray-plugin/schedule.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

namespace tray_plugin {

namespace {

constexpr std::string_view kEnDash = "\u2013";

bool has_ended(const TrayScheduleEvent& event, double now) {
  return event.ends_at_ms ? now >= *event.ends_at_ms : now >= event.starts_at_ms;
}

struct Countdown {
  const TrayScheduleEvent* event;
  double ms;  // until it ends (ongoing) or starts (upcoming)
  bool ongoing;
};

// The event the title counts down to: the ongoing one that ends first, else the next start within a
// day; ties go to the earlier one in the list.
std::optional<Countdown> title_countdown(const std::vector<TrayScheduleEvent>& events, double now) {
  const TrayScheduleEvent* ongoing = nullptr;
  for (const auto& event : events) {
    if (!std::isfinite(event.starts_at_ms) || event.starts_at_ms > now) continue;
    if (!event.ends_at_ms || !std::isfinite(*event.ends_at_ms) || *event.ends_at_ms <= now) continue;
    if (!ongoing || *event.ends_at_ms < *ongoing->ends_at_ms) ongoing = &event;
  }
  if (ongoing) return Countdown{ongoing, *ongoing->ends_at_ms - now, true};
  const TrayScheduleEvent* upcoming = nullptr;
  for (const auto& event : events) {
    if (!std::isfinite(event.starts_at_ms) || event.starts_at_ms <= now) continue;
    if (event.starts_at_ms - now > kTrayDayMs) continue;
    if (!upcoming || event.starts_at_ms < upcoming->starts_at_ms) upcoming = &event;
  }
  if (upcoming) return Countdown{upcoming, upcoming->starts_at_ms - now, false};
  return std::nullopt;
}

std::string shortened_with_suffix(std::string_view title, const std::string& suffix, std::size_t columns) {
  const auto width = tray_text_width(suffix);
  return shorten_tray_text(title, width < columns ? columns - width : 0) + suffix;
}

}  // namespace

std::vector<TrayScheduleEvent> sorted_tray_schedule(std::vector<TrayScheduleEvent> events) {
  std::erase_if(events, [](const TrayScheduleEvent& event) { return !std::isfinite(event.starts_at_ms); });
  std::ranges::stable_sort(events, {}, &TrayScheduleEvent::starts_at_ms);
  return events;
}

std::string format_tray_duration(double ms) {
  const double seconds = std::floor(ms / 1000);
  const std::int64_t s = !(seconds >= 1) ? 1
                         : seconds > 9e15 ? std::int64_t(9e15)
                                          : static_cast<std::int64_t>(seconds);
  if (s < 60) return std::to_string(s) + "s";
  if (s < 3600) return std::to_string(s / 60) + "m";
  const auto h = s / 3600, m = (s / 60) % 60;
  return m == 0 ? std::to_string(h) + "h" : std::to_string(h) + "h " + std::to_string(m) + "m";
}

std::vector<TrayAgendaSection> tray_agenda_sections(const std::vector<TrayScheduleEvent>& events, double now,
                                                    bool show_events) {
  std::vector<TrayAgendaSection> sections;
  if (!show_events) return sections;
  std::size_t listed = 0;
  for (const auto& event : events) {
    if (listed == kTrayAgendaEntries) break;
    if (has_ended(event, now) || !std::isfinite(event.day_start_ms) || !std::isfinite(event.previous_day_start_ms))
      continue;
    const char* label = now >= event.day_start_ms            ? "Today"
                        : now >= event.previous_day_start_ms ? "Tomorrow"
                                                             : nullptr;
    if (!label) continue;
    if (sections.empty() || sections.back().label != label) sections.push_back({label, {}});

    const auto dash = event.time_label.find(kEnDash);
    const auto time = trim_tray_text(std::string_view(event.time_label).substr(0, dash));
    const std::string suffix = " \u00b7 " + time;
    const auto width = tray_text_width(suffix);
    const auto title = shorten_tray_text(event.title, width < 25 ? kTrayAgendaColumns - std::min(width, kTrayAgendaColumns) : 0);
    sections.back().entries.push_back({event.id, title + suffix});
    ++listed;
  }
  return sections;
}

std::optional<std::string> tray_menu_bar_title(const std::vector<TrayScheduleEvent>& events, double now,
                                               bool show_events, bool recording,
                                               const std::optional<std::string>& recording_title) {
  if (recording) {
    if (!recording_title) return std::nullopt;
    auto trimmed = trim_tray_text(*recording_title);
    if (trimmed.empty()) return std::nullopt;
    return shorten_tray_text(trimmed, kTrayTitleColumns);
  }
  if (!show_events) return std::nullopt;
  const auto countdown = title_countdown(events, now);
  if (!countdown) return std::nullopt;
  const auto duration = format_tray_duration(countdown->ms);
  const auto suffix = countdown->ongoing ? " \u2022 " + duration + " left" : " \u2022 in " + duration;
  return shortened_with_suffix(countdown->event->title, suffix, kTrayTitleColumns);
}

std::optional<std::uint64_t> next_tray_refresh_delay(const std::vector<TrayScheduleEvent>& events, double now,
                                                     bool show_events, bool recording) {
  if (!show_events || events.empty()) return std::nullopt;
  std::optional<double> delay;
  const auto consider = [&](double boundary) {
    if (std::isfinite(boundary) && boundary > now && (!delay || boundary - now < *delay)) delay = boundary - now;
  };
  for (const auto& event : events) {
    consider(event.starts_at_ms);
    if (event.ends_at_ms) consider(*event.ends_at_ms);
    consider(event.day_start_ms);
    consider(event.previous_day_start_ms);
    consider(event.starts_at_ms - kTrayDayMs);
  }
  if (!recording) {
    if (const auto countdown = title_countdown(events, now)) {
      const double t = countdown->ms;
      const double s = std::max(1.0, std::floor(t / 1000));
      const double unit = s < 60 ? 1000 : 60000;
      double remainder = std::fmod(t, unit);
      if (remainder < 0) remainder += unit;
      const double until_change = std::floor(remainder) + 1;
      delay = delay ? std::min(*delay, until_change) : until_change;
    }
  }
  if (!delay) return std::nullopt;
  const double ms = std::max(1.0, std::ceil(*delay));
  return ms >= 1.8e19 ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(ms);
}

double tray_now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return 0;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds);
  return static_cast<double>(seconds.count()) * 1000 + static_cast<double>(nanos.count() / 1'000'000);
}

}  // namespace tray_plugin
