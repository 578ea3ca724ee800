#pragma once
// The tray's schedule and what it derives from it: the agenda sections of the menu ("Today",
// "Tomorrow", three entries at most), the title beside the icon (the recording title, or the current
// or next meeting with a countdown) and the time until either can change. Pure functions of their
// arguments; times are milliseconds since the Unix epoch as doubles.
#include <host/schema_types.hpp>
#include <json/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tray_plugin {

// One upcoming calendar event as the front end hands it over.
struct TrayScheduleEvent {
  std::string id;
  std::string title;
  std::optional<std::string> meeting_link;
  double starts_at_ms = 0;
  std::optional<double> ends_at_ms;  // none when the event has no end after its start
  double day_start_ms = 0;           // first millisecond of the local day the event starts on
  double previous_day_start_ms = 0;  // first millisecond of the day before
  std::string time_label;            // "10:00 – 11:00" or "10:00"
  bool operator==(const TrayScheduleEvent&) const = default;
};
constexpr auto json_schema(json::tag<TrayScheduleEvent>) {
  using E = TrayScheduleEvent;
  return json::record<E>("TrayScheduleEvent", json::field("id", &E::id), json::field("title", &E::title),
                         json::field("meetingLink", &E::meeting_link), json::field("startsAtMs", &E::starts_at_ms),
                         json::field("endsAtMs", &E::ends_at_ms), json::field("dayStartMs", &E::day_start_ms),
                         json::field("previousDayStartMs", &E::previous_day_start_ms),
                         json::field("timeLabel", &E::time_label));
}

struct TrayAgendaEntry {
  std::string id;     // the event's id
  std::string label;  // "Weekly sync · 10:00"
  bool operator==(const TrayAgendaEntry&) const = default;
};
struct TrayAgendaSection {
  std::string label;  // "Today" or "Tomorrow"
  std::vector<TrayAgendaEntry> entries;
  bool operator==(const TrayAgendaSection&) const = default;
};

inline constexpr double kTrayDayMs = 86'400'000;
inline constexpr std::size_t kTrayTitleColumns = 30;
inline constexpr std::size_t kTrayAgendaColumns = 24;
inline constexpr std::size_t kTrayAgendaEntries = 3;

// The stored form of a schedule: events with a non-finite start dropped, the rest sorted by start
// (stable: equal starts keep the front end's order).
std::vector<TrayScheduleEvent> sorted_tray_schedule(std::vector<TrayScheduleEvent> events);

// Display width of a whole text in terminal columns (East Asian Width; controls count 1; emoji,
// variation-selector and joined sequences as sequences).
std::size_t tray_text_width(std::string_view text);
// White space collapsed, "Untitled event" for nothing, cut to `budget` columns with "…".
std::string shorten_tray_text(std::string_view text, std::size_t budget);
// Unicode white space removed at both ends.
std::string trim_tray_text(std::string_view text);
// "45s", "12m", "2h", "1h 5m" (truncated; under a second counts as 1s).
std::string format_tray_duration(double ms);

std::vector<TrayAgendaSection> tray_agenda_sections(const std::vector<TrayScheduleEvent>& events, double now,
                                                    bool show_events);
std::optional<std::string> tray_menu_bar_title(const std::vector<TrayScheduleEvent>& events, double now,
                                               bool show_events, bool recording,
                                               const std::optional<std::string>& recording_title);
// Whole milliseconds (at least 1) until the agenda or the title can change; none when nothing can.
std::optional<std::uint64_t> next_tray_refresh_delay(const std::vector<TrayScheduleEvent>& events, double now,
                                                     bool show_events, bool recording);

// The wall clock as the tray compares it with events (0 before the epoch).
double tray_now_ms();

}  // namespace tray_plugin

template <>
struct host::Describe<tray_plugin::TrayScheduleEvent> {
  static host::TypeDesc describe(host::TypeRegistry& types) {
    return host::describe_record<tray_plugin::TrayScheduleEvent>(types);
  }
};
