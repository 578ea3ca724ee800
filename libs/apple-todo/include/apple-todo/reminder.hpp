#pragma once
// The reminder model of a device reminders store: the reminders and lists the tasks plugin's reminder
// commands would answer with, and the inputs they read. This platform has no such store: the types
// exist for the command arguments (read, then refused) and for the front end's bindings.
//
// JSON: every field under its own name, in declaration order, null for none. Timestamps are RFC 3339
// in UTC ("Z", a fraction only when not zero); dates "YYYY-MM-DD"; times of day "hh:mm:ss[.fff]".
// `RecurrenceEnd` and `ReminderFilterKind` are externally tagged ({"Count": 3}, "All").
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <json/datetime.hpp>
#include <json/schema.hpp>

namespace apple_todo {

using Timestamp = json::UtcDateTime;

// A wall-clock time without date or zone, nanoseconds since midnight.
struct TimeOfDay {
  std::chrono::nanoseconds since_midnight{};
  bool operator==(const TimeOfDay&) const = default;
};
// "hh:mm:ss" with an optional fraction of 1 to 9 digits; written with 3, 6 or 9 digits when not zero.
std::optional<TimeOfDay> parse_time_of_day(std::string_view text);
std::string format_time_of_day(const TimeOfDay& time);

enum class ReminderPriority { None, High, Medium, Low };
enum class CalendarType { Local, CalDav, Exchange, Subscription, Birthday };
enum class CalendarSourceType { Local, Exchange, CalDav, MobileMe, Subscribed, Birthdays };
enum class AlarmProximity { None, Enter, Leave };
enum class AlarmType { Display, Audio, Procedure, Email };
enum class Weekday { Sunday, Monday, Tuesday, Wednesday, Thursday, Friday, Saturday };
enum class RecurrenceFrequency { Daily, Weekly, Monthly, Yearly };

constexpr auto json_schema(json::tag<ReminderPriority>) {
  using enum ReminderPriority;
  return json::string_enum<ReminderPriority>({{"None", None}, {"High", High}, {"Medium", Medium}, {"Low", Low}});
}
constexpr auto json_schema(json::tag<CalendarType>) {
  using enum CalendarType;
  return json::string_enum<CalendarType>(
      {{"Local", Local}, {"CalDav", CalDav}, {"Exchange", Exchange}, {"Subscription", Subscription}, {"Birthday", Birthday}});
}
constexpr auto json_schema(json::tag<CalendarSourceType>) {
  using enum CalendarSourceType;
  return json::string_enum<CalendarSourceType>({{"Local", Local},
                                                {"Exchange", Exchange},
                                                {"CalDav", CalDav},
                                                {"MobileMe", MobileMe},
                                                {"Subscribed", Subscribed},
                                                {"Birthdays", Birthdays}});
}
constexpr auto json_schema(json::tag<AlarmProximity>) {
  using enum AlarmProximity;
  return json::string_enum<AlarmProximity>({{"None", None}, {"Enter", Enter}, {"Leave", Leave}});
}
constexpr auto json_schema(json::tag<AlarmType>) {
  using enum AlarmType;
  return json::string_enum<AlarmType>({{"Display", Display}, {"Audio", Audio}, {"Procedure", Procedure}, {"Email", Email}});
}
constexpr auto json_schema(json::tag<Weekday>) {
  using enum Weekday;
  return json::string_enum<Weekday>({{"Sunday", Sunday},
                                     {"Monday", Monday},
                                     {"Tuesday", Tuesday},
                                     {"Wednesday", Wednesday},
                                     {"Thursday", Thursday},
                                     {"Friday", Friday},
                                     {"Saturday", Saturday}});
}
constexpr auto json_schema(json::tag<RecurrenceFrequency>) {
  using enum RecurrenceFrequency;
  return json::string_enum<RecurrenceFrequency>({{"Daily", Daily}, {"Weekly", Weekly}, {"Monthly", Monthly}, {"Yearly", Yearly}});
}

// {"Count": n} or {"Until": "<timestamp>"}.
struct RecurrenceEnd : std::variant<std::uint32_t, Timestamp> {
  using variant::variant;
};
constexpr auto json_schema(json::tag<RecurrenceEnd>) {
  return json::externally_tagged<RecurrenceEnd>(json::alternative<std::uint32_t>("Count"),
                                                json::alternative<Timestamp>("Until"));
}

// The bounds of the "Incomplete" and "Completed" filters.
struct IncompleteBetween {
  std::optional<Timestamp> from;
  std::optional<Timestamp> to;
  bool operator==(const IncompleteBetween&) const = default;
};
struct CompletedBetween {
  std::optional<Timestamp> from;
  std::optional<Timestamp> to;
  bool operator==(const CompletedBetween&) const = default;
};
struct AllReminders {
  bool operator==(const AllReminders&) const = default;
};
constexpr auto json_schema(json::tag<IncompleteBetween>) {
  return json::record<IncompleteBetween>("variant ReminderFilterKind::Incomplete",
                                         json::field("from", &IncompleteBetween::from), json::field("to", &IncompleteBetween::to));
}
constexpr auto json_schema(json::tag<CompletedBetween>) {
  return json::record<CompletedBetween>("variant ReminderFilterKind::Completed",
                                        json::field("from", &CompletedBetween::from), json::field("to", &CompletedBetween::to));
}
// "All", {"Incomplete": {"from", "to"}} or {"Completed": {"from", "to"}}.
struct ReminderFilterKind : std::variant<AllReminders, IncompleteBetween, CompletedBetween> {
  using variant::variant;
};
constexpr auto json_schema(json::tag<ReminderFilterKind>) {
  return json::externally_tagged<ReminderFilterKind>(json::unit<AllReminders>("All"),
                                                     json::alternative<IncompleteBetween>("Incomplete"),
                                                     json::alternative<CompletedBetween>("Completed"));
}

struct ReminderListRef {
  std::string id;
  std::string title;
  bool operator==(const ReminderListRef&) const = default;
};
constexpr auto json_schema(json::tag<ReminderListRef>) {
  return json::record<ReminderListRef>("ReminderListRef", json::field("id", &ReminderListRef::id),
                                       json::field("title", &ReminderListRef::title));
}

// RGBA; a component that is not finite is written as null.
struct CalendarColor {
  float red = 0, green = 0, blue = 0, alpha = 0;
  bool operator==(const CalendarColor&) const = default;
};
constexpr auto json_schema(json::tag<CalendarColor>) {
  using C = CalendarColor;
  return json::record<C>("CalendarColor", json::field("red", &C::red), json::field("green", &C::green),
                         json::field("blue", &C::blue), json::field("alpha", &C::alpha));
}

struct CalendarSource {
  std::string identifier;
  std::string title;
  CalendarSourceType source_type{};
  bool operator==(const CalendarSource&) const = default;
};
constexpr auto json_schema(json::tag<CalendarSource>) {
  using S = CalendarSource;
  return json::record<S>("CalendarSource", json::field("identifier", &S::identifier), json::field("title", &S::title),
                         json::field("source_type", &S::source_type));
}

struct ReminderList {
  std::string id;
  std::string title;
  CalendarType calendar_type{};
  std::optional<CalendarColor> color;
  bool allows_content_modifications = false;
  bool is_default = false;
  CalendarSource source;
  bool operator==(const ReminderList&) const = default;
};
constexpr auto json_schema(json::tag<ReminderList>) {
  using L = ReminderList;
  return json::record<L>("ReminderList", json::field("id", &L::id), json::field("title", &L::title),
                         json::field("calendar_type", &L::calendar_type), json::field("color", &L::color),
                         json::field("allows_content_modifications", &L::allows_content_modifications),
                         json::field("is_default", &L::is_default), json::field("source", &L::source));
}

struct DateComponents {
  std::optional<json::Date> date;
  std::optional<TimeOfDay> time;
  std::optional<std::string> time_zone;
  bool operator==(const DateComponents&) const = default;
};
constexpr auto json_schema(json::tag<DateComponents>) {
  using D = DateComponents;
  return json::record<D>("DateComponents", json::field("date", &D::date), json::field("time", &D::time),
                         json::field("time_zone", &D::time_zone));
}

struct GeoLocation {
  double latitude = 0;
  double longitude = 0;
  bool operator==(const GeoLocation&) const = default;
};
constexpr auto json_schema(json::tag<GeoLocation>) {
  return json::record<GeoLocation>("GeoLocation", json::field("latitude", &GeoLocation::latitude),
                                   json::field("longitude", &GeoLocation::longitude));
}

struct StructuredLocation {
  std::string title;
  std::optional<GeoLocation> geo;
  std::optional<double> radius;
  bool operator==(const StructuredLocation&) const = default;
};
constexpr auto json_schema(json::tag<StructuredLocation>) {
  using S = StructuredLocation;
  return json::record<S>("StructuredLocation", json::field("title", &S::title), json::field("geo", &S::geo),
                         json::field("radius", &S::radius));
}

struct Alarm {
  std::optional<Timestamp> absolute_date;
  std::optional<double> relative_offset;
  std::optional<AlarmProximity> proximity;
  std::optional<AlarmType> alarm_type;
  std::optional<std::string> email_address;
  std::optional<std::string> sound_name;
  std::optional<std::string> url;
  std::optional<StructuredLocation> structured_location;
  bool operator==(const Alarm&) const = default;
};
constexpr auto json_schema(json::tag<Alarm>) {
  using A = Alarm;
  return json::record<A>("Alarm", json::field("absolute_date", &A::absolute_date),
                         json::field("relative_offset", &A::relative_offset), json::field("proximity", &A::proximity),
                         json::field("alarm_type", &A::alarm_type), json::field("email_address", &A::email_address),
                         json::field("sound_name", &A::sound_name), json::field("url", &A::url),
                         json::field("structured_location", &A::structured_location));
}

struct RecurrenceDayOfWeek {
  Weekday weekday{};
  std::optional<std::int8_t> week_number;
  bool operator==(const RecurrenceDayOfWeek&) const = default;
};
constexpr auto json_schema(json::tag<RecurrenceDayOfWeek>) {
  return json::record<RecurrenceDayOfWeek>("RecurrenceDayOfWeek", json::field("weekday", &RecurrenceDayOfWeek::weekday),
                                           json::field("week_number", &RecurrenceDayOfWeek::week_number));
}

// The six lists are always present (empty when the rule has no such parts).
struct RecurrenceRule {
  RecurrenceFrequency frequency{};
  std::uint32_t interval = 0;
  std::vector<RecurrenceDayOfWeek> days_of_week;
  std::vector<std::int8_t> days_of_month;
  std::vector<std::uint8_t> months_of_year;
  std::vector<std::int8_t> weeks_of_year;
  std::vector<std::int16_t> days_of_year;
  std::vector<std::int16_t> set_positions;
  std::optional<Weekday> first_day_of_week;
  std::optional<RecurrenceEnd> end;
  bool operator==(const RecurrenceRule&) const = default;
};
constexpr auto json_schema(json::tag<RecurrenceRule>) {
  using R = RecurrenceRule;
  return json::record<R>("RecurrenceRule", json::field("frequency", &R::frequency), json::field("interval", &R::interval),
                         json::field("days_of_week", &R::days_of_week), json::field("days_of_month", &R::days_of_month),
                         json::field("months_of_year", &R::months_of_year), json::field("weeks_of_year", &R::weeks_of_year),
                         json::field("days_of_year", &R::days_of_year), json::field("set_positions", &R::set_positions),
                         json::field("first_day_of_week", &R::first_day_of_week), json::field("end", &R::end));
}

struct Reminder {
  std::string calendar_item_identifier;
  std::string external_identifier;
  ReminderListRef list;
  std::string title;
  std::optional<std::string> notes;
  std::optional<std::string> url;
  ReminderPriority priority{};
  bool is_completed = false;
  std::optional<Timestamp> completion_date;
  std::optional<DateComponents> start_date_components;
  std::optional<DateComponents> due_date_components;
  std::optional<Timestamp> creation_date;
  std::optional<Timestamp> last_modified_date;
  bool has_alarms = false;
  bool has_recurrence_rules = false;
  std::vector<Alarm> alarms;
  std::vector<RecurrenceRule> recurrence_rules;
  bool operator==(const Reminder&) const = default;
};
constexpr auto json_schema(json::tag<Reminder>) {
  using R = Reminder;
  return json::record<R>(
      "Reminder", json::field("calendar_item_identifier", &R::calendar_item_identifier),
      json::field("external_identifier", &R::external_identifier), json::field("list", &R::list),
      json::field("title", &R::title), json::field("notes", &R::notes), json::field("url", &R::url),
      json::field("priority", &R::priority), json::field("is_completed", &R::is_completed),
      json::field("completion_date", &R::completion_date), json::field("start_date_components", &R::start_date_components),
      json::field("due_date_components", &R::due_date_components), json::field("creation_date", &R::creation_date),
      json::field("last_modified_date", &R::last_modified_date), json::field("has_alarms", &R::has_alarms),
      json::field("has_recurrence_rules", &R::has_recurrence_rules), json::field("alarms", &R::alarms),
      json::field("recurrence_rules", &R::recurrence_rules));
}

struct ReminderFilter {
  ReminderFilterKind kind;
  std::optional<std::vector<std::string>> list_ids;
  bool operator==(const ReminderFilter&) const = default;
};
constexpr auto json_schema(json::tag<ReminderFilter>) {
  return json::record<ReminderFilter>("ReminderFilter", json::field("kind", &ReminderFilter::kind),
                                      json::field("list_ids", &ReminderFilter::list_ids));
}

struct CreateReminderInput {
  std::string title;
  std::optional<std::string> list_id;
  std::optional<std::string> notes;
  std::optional<std::string> url;
  std::optional<ReminderPriority> priority;
  std::optional<DateComponents> due_date;
  std::optional<DateComponents> start_date;
  std::optional<std::vector<Alarm>> alarms;
  std::optional<std::vector<RecurrenceRule>> recurrence_rules;
  std::optional<bool> is_completed;
  std::optional<Timestamp> completion_date;
  bool operator==(const CreateReminderInput&) const = default;
};
constexpr auto json_schema(json::tag<CreateReminderInput>) {
  using C = CreateReminderInput;
  return json::record<C>("CreateReminderInput", json::field("title", &C::title), json::field("list_id", &C::list_id),
                         json::field("notes", &C::notes), json::field("url", &C::url), json::field("priority", &C::priority),
                         json::field("due_date", &C::due_date), json::field("start_date", &C::start_date),
                         json::field("alarms", &C::alarms), json::field("recurrence_rules", &C::recurrence_rules),
                         json::field("is_completed", &C::is_completed), json::field("completion_date", &C::completion_date));
}

struct ReminderIdentifierInput {
  std::optional<std::string> calendar_item_identifier;
  std::optional<std::string> external_identifier;
  std::optional<std::string> list_id;
  bool operator==(const ReminderIdentifierInput&) const = default;
};
constexpr auto json_schema(json::tag<ReminderIdentifierInput>) {
  using I = ReminderIdentifierInput;
  return json::record<I>("ReminderIdentifierInput", json::field("calendar_item_identifier", &I::calendar_item_identifier),
                         json::field("external_identifier", &I::external_identifier), json::field("list_id", &I::list_id));
}

}  // namespace apple_todo

template <>
struct json::Codec<apple_todo::TimeOfDay> {
  template <class Src>
  static bool read(Src& src, apple_todo::TimeOfDay& out) {
    std::string text;
    if (!src.read_string(text, "a formatted time string")) return false;
    auto parsed = apple_todo::parse_time_of_day(text);
    if (!parsed) return src.fail("invalid time of day: " + text);
    out = *parsed;
    return true;
  }
  template <class Out>
  static void write(Out& out, const apple_todo::TimeOfDay& value) {
    out.string(apple_todo::format_time_of_day(value));
  }
};
